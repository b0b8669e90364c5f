#pragma once
// Connects the properties window of the views layer to what lives above it:
// the preview's details, the progress window, the system description and
// help. The go-to and RAID disk dialogs connect here when they exist.
class QWidget;

void InstallPropertiesHooks(QWidget* mainWindow);
