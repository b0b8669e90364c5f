#pragma once
// Groups of items and the callbacks through which the file view's inner views
// ask their owner for everything they show. Items are integer tags the owner
// defines (an index into its found-file or drive list); the views hold no item
// data of their own.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <functional>
#include <vector>

class QObject;
class QPainter;
class QWidget;

struct TFileViewGroup {
  int32_t Tag = 0;
  QString Text;
  std::vector<int32_t> Items;
};
using TFileViewGroups = std::vector<TFileViewGroup>;
using PFileViewGroups = const TFileViewGroups*;

// Row state handed to the owner's cell drawing: bit 0 selected, bit 1 focused.
constexpr uint8_t RS_SELECTED = 1;
constexpr uint8_t RS_FOCUSED = 2;

using TNotifyEvent = std::function<void(QObject* sender)>;
// Text of an item for a column; both out-values arrive emptied.
using TOnFileViewGetData = std::function<void(int32_t tag, int32_t column, bool& bold, QString& text)>;
using TOnFileViewGetImageIndex = std::function<int32_t(int32_t tag)>;
// Tiles: second and third line and the free fraction of a drive (-1: no bar).
using TOnFileViewGetInfo = std::function<void(int32_t tag, QString& line2, QString& line3, float& fraction)>;
// A null image means none; the flags arrive False.
using TOnFileViewGetThumbnail = std::function<QImage(int32_t tag, bool& deleted, bool& password)>;
using TOnFileViewGetImage = std::function<QImage(int32_t tag, bool header)>;
using TOnFileViewBeforeDrawItem = std::function<void(QWidget* sender, QPainter& canvas, int32_t tag, QRectF& rect)>;
using TOnFileViewDrawCell = std::function<void(QWidget* sender, QPainter& canvas, QRectF& rect, int32_t column,
                                               int32_t row, uint8_t state)>;
using TOnFileViewColumnResized = std::function<void(int32_t column, float width)>;
using TOnFileViewColumnClick = std::function<void(int32_t column)>;
using TOnFileViewEditClick = std::function<void(int32_t column, int32_t row)>;
using TOnFileViewEditingDone = std::function<void(int32_t column, int32_t row, const QString& text)>;
// Key handling after the view's own: a key the view consumed arrives as 0.
using TOnInnerKeyDown = std::function<void(QObject* sender, int& key, const QString& text,
                                           Qt::KeyboardModifiers modifiers)>;
// A drop of the selected items onto one of the destination controls; the point
// is in global coordinates.
using TOnInnerDragDrop = std::function<void(QObject* sender, QWidget* destination, QPointF point)>;
