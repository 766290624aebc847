// The desktop's file choosers behind the platform's folder-browser and open-file hooks.
#pragma once

// Installs the Qt folder browser (SelectFolder) and open-file dialog (SelectOpenFile). The
// application object calls it once at start-up, on the user-interface thread.
void InstallFileDialogs();
