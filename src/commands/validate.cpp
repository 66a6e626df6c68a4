#include "commands/handlers.h"

namespace mlf::commands {

Status validateConfig() {
    return fail(Error("the validate command is not available in this build yet"));
}

}  // namespace mlf::commands
