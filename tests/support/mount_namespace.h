// A mount namespace of a child's own, for the tests that mount file systems
// inside their trees.
#pragma once

// In a child: enters a mount namespace of its own, whose mounts do not
// propagate back and vanish with it. False, with the reason on standard
// error, where the host does not permit it.
bool EnterPrivateMountNamespace();
