#pragma once

#include "core/LinkParts.h"

// The session's parts as the program has them: the tool as a child process, the passwords in the
// system's keychain, the chosen network in the settings file, the status replies on standard
// output.
namespace SystemLink {

// Runs the tool at ToolQueue::toolPath() (read at each run) as a child process, stopped past the
// queue's limits.
ToolQueue::Runner processRunner();
// The keychain, under the program's service name (system/StoredKeys.h).
std::shared_ptr<PasswordStore> keychain();
// The settings file's "selectedLiFi" (system/Preferences.h).
std::shared_ptr<ChoiceStore> preferences();
// All of them; a runner given takes the child process's place.
LinkParts parts(ToolQueue::Runner runner = {});

} // namespace SystemLink
