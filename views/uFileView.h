#pragma once
// The one list control of the program. It keeps nothing but integer item tags
// in groups; every text, icon and thumbnail is asked from the owner when it is
// painted. Four inner views show the groups (list, details, icons and the disk
// map); exactly one is visible, chosen by ViewStyle, and the selection and
// check marks travel with a style switch by tag.
#include <QDateTime>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/e_uTypes.h"
#include "views/inner/uFileViewTypes.h"

class QMenu;
class TDetailView;
class TDiskView;
class TIconView;
class TInnerView;
class TListView;
struct TDetailColumn;

// Disk map data: disks with their volumes in groups (the drive page's map).
struct TDiskViewVolume {
  int32_t Tag = 0;
  int32_t DriveNumber = -1;
};
using TDiskViewVolumes = std::vector<TDiskViewVolume>;
struct TDiskViewItem {
  int32_t Tag = 0;
  int32_t DriveNumber = -1;
  QString Header;
  TDiskViewVolumes Volumes;
};
using TDiskViewItems = std::vector<TDiskViewItem>;
struct TDiskViewGroup {
  int32_t Tag = 0;
  QString Text;
  TDiskViewItems Items;
};
using TDiskViewGroups = std::vector<TDiskViewGroup>;

// first > second: a positive result. disk: both are disks of the disk map.
using TOnFileViewCompare = std::function<int32_t(int32_t first, int32_t second, bool disk)>;
// One group's items, reordered (or replaced) by the owner in one call.
using TOnFileViewCompareFast = std::function<void(std::vector<int32_t>& tags)>;
using TOnFileViewKeyDown = std::function<void(QObject* sender, int& key, const QString& text,
                                              Qt::KeyboardModifiers modifiers)>;

class TFileView : public QWidget {
  Q_OBJECT

 public:
  explicit TFileView(QWidget* owner = nullptr);
  ~TFileView() override;

  // --- groups and items
  void AddGroup(int32_t tag, const QString& text);
  void InsertGroup(int32_t tag, const QString& text);
  void RenameGroup(int32_t tag, const QString& text);
  void DeleteGroup(int32_t tag);
  void DeleteGroups();
  void AddItem(int32_t tag, int32_t groupTag);
  void AddItems(const std::vector<int32_t>& tags, int32_t groupTag);
  void InsertItem(int32_t tag, int32_t position, int32_t groupTag);
  void DeleteItems(const std::vector<int32_t>& tags);
  void ClearItems();
  void AddDiskGroup(int32_t tag, const QString& text);
  void RenameDiskGroup(int32_t tag, const QString& text);
  void AddDiskItem(int32_t tag, int32_t driveNumber, const QString& header, int32_t groupTag);
  void AddDiskVolume(int32_t tag, int32_t parentTag, int32_t driveNumber);
  const TFileViewGroups& Groups() const { return groups_; }
  const TDiskViewGroups& DiskGroups() const { return diskGroups_; }

  // Rebuild the shown view from the groups, then repaint.
  void Update();
  void Sort(bool saveSelection);
  void SortFast(bool saveSelection);

  // --- selection and check marks (always the visible view's)
  void SelectAll();
  void ClearSelection();
  void SelectFirstItem();
  void ScrollToTop();
  void SelectAndFocusRow(int32_t value);
  void InvertSelection();
  void SetChecked(int32_t tag, bool value);
  bool IsChecked(int32_t tag) const;
  void SetFocus();
  void ScrollToItem(int32_t tag);
  void EditCell(int32_t column);
  int32_t Count() const;
  std::vector<int32_t> Items() const;
  int32_t SelCount() const;
  std::vector<int32_t> SelectedItems() const;
  void SetSelectedItems(const std::vector<int32_t>& tags);
  int32_t FirstSelectedItem() const;
  int32_t CheckedCount() const;
  std::vector<int32_t> CheckedItems() const;
  void SetCheckedItems(const std::vector<int32_t>& tags);
  int32_t FocusedRow() const;
  void SetFocusedRow(int32_t value);

  // --- columns of the details view
  TDetailColumn* AddColumn(float width, Qt::Alignment align, const QString& caption);
  void DeleteColumns();
  void RenameColumn(int32_t index, const QString& caption);
  void ResizeColumn(int32_t index, float width);

  // --- settings
  TViewStyle ViewStyle() const { return viewStyle_; }
  void SetViewStyle(TViewStyle value);
  void SetPopupMenu(QMenu* menu);
  bool Border() const { return border_; }
  void SetBorder(bool value);
  bool ShowIcons() const { return showIcons_; }
  void SetShowIcons(bool value);
  bool ShowGroups() const { return showGroups_; }
  void SetShowGroups(bool value);
  bool ShowEmptyGroups() const { return showEmptyGroups_; }
  void SetShowEmptyGroups(bool value);
  bool ShowCheckboxes() const { return showCheckboxes_; }
  void SetShowCheckboxes(bool value);
  bool ShowHeader() const { return showHeader_; }
  void SetShowHeader(bool value);
  bool ColumnClick() const { return columnClick_; }
  void SetColumnClick(bool value);
  bool ColumnResize() const { return columnResize_; }
  void SetColumnResize(bool value);
  bool AutoSizeLastColumn() const { return autoSizeLastColumn_; }
  void SetAutoSizeLastColumn(bool value);
  bool Multiselect() const { return multiselect_; }
  void SetMultiselect(bool value);
  int32_t SortIndex() const;
  void SetSortIndex(int32_t value);
  int32_t SortReverse() const;
  void SetSortReverse(int32_t value);
  QSizeF ThumbnailSize() const { return thumbnailSize_; }
  void SetThumbnailSize(QSizeF value);
  bool ThumbnailShadow() const { return thumbnailShadow_; }
  void SetThumbnailShadow(bool value);
  void SetDragDestControls(std::vector<QWidget*> controls);
  // Written once by an owner and handed to the inner view that uses them.
  void SetBgColor(QRgb value);
  void SetFirstColumnOffset(qreal value);
  void SetCellSpace(QSizeF value);
  void SetOnDrawColumnHeader(std::function<void(QPainter&, const QRect&, int32_t)> fn);
  // The control or its current inner view (the disk map: any of its parts)
  // holds the keyboard focus.
  bool IsFocused() const;
  void RefreshNeeded(QObject* = nullptr) { RepaintCurrent(); }

  // The inner views (for the owner's painting hooks and the tests).
  TListView* ListView() const { return listView_; }
  TDetailView* DetailView() const { return detailView_; }
  TIconView* IconView() const { return iconView_; }
  QWidget* DiskView() const;
  TDiskView* DiskMap() const { return diskMap_; }
  // The inner view of the current style; nullptr for the disk map.
  TInnerView* CurrentView() const;

  // --- the owner's callbacks and events
  TOnFileViewGetData OnGetData;
  TOnFileViewGetImageIndex OnGetImageIndex;
  TOnFileViewGetImage OnGetImage;
  TOnFileViewGetInfo OnGetInfo;
  TOnFileViewGetThumbnail OnGetThumbnail;
  TOnFileViewCompare OnCompare;
  TOnFileViewCompareFast OnCompareFast;
  TOnFileViewColumnClick OnColumnClick;
  TOnFileViewColumnResized OnColumnResized;
  TOnFileViewEditClick OnEditClick;
  TOnFileViewEditingDone OnEditingDone;
  TNotifyEvent OnSelChanged, OnCheckedChanged, OnClick, OnDblClick, OnViewportPositionChange;
  TOnFileViewKeyDown OnKeyDown;
  TOnInnerDragDrop OnDragDrop;
  void SetOnBeforeDrawItem(TOnFileViewBeforeDrawItem fn);
  void SetOnDrawCell(TOnFileViewDrawCell fn);
  // A lasting identity of each item, for an owner whose tags are renumbered
  // on every rebuild (see TInnerView::OnGetItemKey).
  void SetOnGetItemKey(std::function<uint64_t(int32_t tag)> fn);

  // The type-ahead clock, replaceable in tests.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
  // Type-ahead: what a typed character does (the key handler calls it).
  void TypeAhead(const QString& character);
  // True while the last character typed went on a name being typed ahead
  // ("disk." of "disk.img"), so it is no command key of its own.
  bool TypingAhead() const { return keyDownStr_.size() > 1; }

 private:
  void Rebuild();
  void RepaintCurrent();
  void SelChanged();
  void KeyDown(QObject* sender, int& key, const QString& text, Qt::KeyboardModifiers mods);
  void ExchangeSort(std::vector<int32_t>& tags, bool disk) const;
  void SortDisks();
  void RestoreSelection(const std::vector<int32_t>& sel, const std::vector<int32_t>& checked,
                        bool withChecked);
  // The rows and the selection again after an owner's callback threw.
  void RestoreAfterThrow(const std::vector<int32_t>& sel, const std::vector<int32_t>& checked);
  TFileViewGroup& GroupFor(int32_t groupTag);

  TListView* listView_ = nullptr;
  TDetailView* detailView_ = nullptr;
  TIconView* iconView_ = nullptr;
  QWidget* diskView_ = nullptr;
  TDiskView* diskMap_ = nullptr;
  TFileViewGroups groups_;
  TDiskViewGroups diskGroups_;
  TViewStyle viewStyle_ = vsList;
  bool border_ = true, thumbnailShadow_ = true;
  QSizeF thumbnailSize_{120, 120};
  bool showIcons_ = false, showGroups_ = false, showEmptyGroups_ = false, showCheckboxes_ = false;
  bool showHeader_ = true, columnClick_ = true, columnResize_ = true, autoSizeLastColumn_ = false;
  bool multiselect_ = false;
  QMenu* popupMenu_ = nullptr;
  bool updating_ = false;
  QDateTime keyDownLast_;
  QString keyDownStr_;
};
