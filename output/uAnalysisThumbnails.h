#pragma once
// The interface's side of the analysis file: thumbnails (QImage) as PNG
// streams and back, the file dialogs' filters, and the progress window,
// messages and texts installed on a TSaveAnalysisInfo.
#include <QString>

#include "output/analysis/entries.h"

class QWidget;
class TSaveAnalysisInfo;

analysis::TThumbnailCodec PngThumbnailCodec();
// "Name|*.ext|All|*.*" as a Qt file-dialog filter "Name (*.ext);;All (*.*)".
QString DialogFilter(const QString& pairs);
