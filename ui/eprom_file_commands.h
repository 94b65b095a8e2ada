#pragma once

namespace palisade::ui {

class DataPage;

// The File menu's two EPROM entries. Both work on the DATA page's grid alone, never on the
// device, and reach the user through the page's services (dialogs, questions, messages, pointer).

// "Open &EPROM File": loads an image file the user chooses into the grid's 192 data cells, in any
// of the image formats (files/image_formats.h): a data file's texts as they stand, another
// format's bytes as a data file holding them would give them. A file that cannot be read, or is
// not in the format its name says, leaves every cell as it was.
void openEpromFile(DataPage& page);

// "Save E&PROM File": stores the grid's 192 data cells in an image file the user chooses, in the
// format its name or the picked filter says, asking before it replaces an existing file. A failed
// save leaves the old file as it was.
void saveEpromFile(DataPage& page);

} // namespace palisade::ui
