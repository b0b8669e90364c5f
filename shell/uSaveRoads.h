#pragma once
// The wizard's road that saves into a folder: save options, the save run
// with its progress, and the finish page.
class TfMain;

void InstallSaveRoads(TfMain& w);
