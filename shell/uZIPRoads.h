#pragma once
// The wizard's road that packs the chosen files into a ZIP archive: ZIP
// options, the run with its progress, and the finish page.
class TfMain;

void InstallZIPRoads(TfMain& w);
