#include "engine/e_uTypes.h"

TAnalyseSettings AnalyseSettings;
bool AnalyseRunning = false;
bool RecoveryRunning = false;
double AnalyseProgressOffset = 0.0;
double AnalyseProgressScale = 1.0;
TProgressOnProgressChanged OnAnalyseProgressChanged;
TSizeEvent OnRecoveryProgressChanged;
TSizeEvent OnRecoveryProgressAdded;
