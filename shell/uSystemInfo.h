#pragma once
// The computer the program runs on: its name, the user's name and the name
// of the operating system (PRETTY_NAME of os-release).
#include <QString>

struct TSystemInfo {
  QString ComputerName;
  QString UserName;
  QString OSName;
};

// The program-wide record, filled once when the main window is created.
extern TSystemInfo SystemInfo;

void FillSystemInfo(TSystemInfo& info);
// Fills the record; any failure leaves the fields it could not get empty.
void GetSystemInfo(TSystemInfo& info);
QString GetLocalComputerName();
QString GetLocalUserName();
QString GetOSName();
// PRETTY_NAME of an os-release text, else NAME and VERSION; quotes and
// escapes removed. Empty when neither is there.
QString OSNameFromOsRelease(const QString& text);
