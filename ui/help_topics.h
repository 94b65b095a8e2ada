#pragma once

#include "ui/ui_context.h"

#include <QString>

namespace palisade::ui {

inline constexpr char kHelpFileName[] = "Palisadehelp.txt";
// The desktop's opener for a file: it hands the help file to the user's text viewer.
inline constexpr char kHelpViewer[] = "xdg-open";

// The help file beside the executable (a build tree, or a folder copied as a whole), else the one
// an installation put in its data folder; empty when there is none.
QString findHelpFile(const AppPaths& paths);

// "&Topics": opens the help file in the desktop's text viewer, or says why it cannot.
void showHelpTopics(UiServices& services, const AppPaths& paths);

} // namespace palisade::ui
