#pragma once
// The looks of the four Windows style books as Qt style sheets (in the
// program's resources), and the look of a current Linux program.
#include <QString>

// The looks: one style sheet each in the resources.
enum class TLook { Windows7, Windows8, Windows10, Windows11 };
QString LookStyleSheet(TLook look);
// Applies a look to the whole application; false when its sheet is missing.
bool ApplyLook(TLook look);
// The look of a current Linux program: the desktop's style and palette where
// it names a style, Fusion with the system palette where it names none, and
// no style sheet of a Windows look.
void ApplyDesktopLook();
