#include "commands/handlers.h"

namespace mlf::commands {

Status startDaemon() {
    return fail(Error("the start command is not available in this build yet"));
}

}  // namespace mlf::commands
