#pragma once
// The wizard's FTP road: upload options, server and account, the remote
// browser, and the upload run with its finish page.
class TfMain;

void InstallFTPRoads(TfMain& w);
