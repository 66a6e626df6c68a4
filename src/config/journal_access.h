// Whether this host lets a journal input run: the collector reads the
// journal through journalctl, found on the service's PATH, and journalctl
// shows other users' and the system's entries only to root and to members
// of systemd-journal or adm, or reads the files of a journal directory the
// service can open.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "config/models.h"

namespace mlf {

// Who reads the journal and where its programs are looked for.
struct JournalReader {
    uid_t uid = 0;              // effective user
    std::vector<gid_t> groups;  // effective and supplementary groups
    std::string searchPath;     // PATH as the collector inherits it
};

// This process, which the collector inherits its identity and PATH from.
JournalReader thisJournalReader();

// Why a journal input cannot be read here, every reason found; empty when it
// can. A collector that cannot find journalctl refuses to start the whole
// document, and one that journalctl cannot show the entries to restarts it
// without end, so each of these leaves the forwarder out.
std::vector<std::string> journalAccessProblems(const ForwarderInput& input, const JournalReader& reader);

}  // namespace mlf
