#pragma once

namespace palisade::ui {

class DataPage;

// The File menu's two EPROM entries. Both work on the DATA page's grid alone, never on the
// device, and reach the user through the page's services (dialogs, questions, messages, pointer).

// "Open &EPROM File": loads a data file the user chooses into the grid's 192 data cells. A file
// that cannot be read leaves every cell as it was.
void openEpromFile(DataPage& page);

// "Save E&PROM File": stores the grid's 192 data cells in a data file the user chooses, asking
// before it replaces an existing file. A failed save leaves the old file as it was.
void saveEpromFile(DataPage& page);

} // namespace palisade::ui
