// Plugs the Qt event loop into the window-message bus: calls that other threads queue for
// the user-interface thread run from the Qt event loop, also inside modal loops.
#pragma once

// On the user-interface thread, after the QApplication exists. Idempotent.
void InstallUiDispatcher();
// On the user-interface thread, before the QApplication goes: waiting senders get 0.
void RemoveUiDispatcher();
