#pragma once

class QLineEdit;
class QTextEdit;
class QWidget;

namespace palisade::ui {

// Places a window in the middle of its screen; a window as large as the screen lands at its
// top-left corner.
void CenterForm(QWidget& window);

// Selects the whole text of a box, so that the next key press replaces it.
void SelectAllText(QLineEdit& box);
void SelectAllText(QTextEdit& box);

} // namespace palisade::ui
