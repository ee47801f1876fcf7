// What every window of the music server shares: texts from the language file as Qt
// strings, the list view on a row model whose cells are made on demand from the
// tables, the two row images, popup menus from text tables, the colours of the lists,
// and the outside actions (message boxes, browser, folders) behind small interfaces so
// tests answer them.
//
// Threads: everything here runs on the window thread.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "sonvira/engine/base/language.h"
#include "sonvira/engine/base/types.h"

class QMenu;

namespace sonvira::ui {

QString ToQ(WideView text);
QString ToQ(std::string_view utf8);
WideString ToWide(const QString& text);
// A Win32-style colour 0x00BBGGRR.
QColor Bgr(std::uint32_t bgr);

// One section of the language file.
class Texts {
public:
    Texts(const std::string& languageFile, std::string section) : section_(languageFile, std::move(section)) {}
    // The whole text (titles, menu bar, tab names).
    QString Get(const char* key, const char16_t* builtIn);
    // A control, column or menu text: at most 63 units.
    QString Control(const char* key, const char16_t* builtIn);

private:
    LangSection section_;
};

// Image 0 shows a cleared flag, image 1 a set one.
const QIcon& RowImage(int image);

// A face at a Win32 font height: that height is the whole line (ascent and descent),
// where Qt's pixel size is the smaller em, so the largest pixel size whose line fits.
QFont CellHeightFont(const QString& family, int height);

// The width a cell of `view` needs to show `text` whole (with a row image when `image`).
int CellWidth(const QAbstractItemView& view, const QString& text, bool image);
// Widens `column` of `view` until each of `texts` shows whole; never narrows it. The
// pixel widths the windows keep were made for a narrower font than a desktop may have.
void FitColumn(QTreeView& view, int column, const QStringList& texts, bool image = false);
// Widens every column of `view` whose header title would be cut.
void FitHeaders(QTreeView& view);
// The width a push button needs to show `text` whole.
int TextButtonWidth(const QWidget& button, const QString& text);
// The widest forms of a local time and of an address with its port (every digit of
// these fonts is as wide as any other).
inline constexpr const char* kWidestDateTime = "0000/00/00 00:00:00";
inline constexpr const char* kWidestAddress = "255.255.255.255:65535";

// `text` as it fits `width` pixels of `metrics`: whole, or cut at its end with "…". A
// text is never cut at its start.
QString ElidedText(const QFontMetrics& metrics, const QString& text, int width);

// A push button whose caption (an operator's text: a list name) ends in "…" when it
// cannot fit, with the whole caption as its tooltip.
class ElidedButton final : public QPushButton {
    Q_OBJECT
public:
    explicit ElidedButton(QWidget* parent) : QPushButton(parent) {}
    void SetCaption(const QString& caption);
    const QString& Caption() const { return caption_; }

private:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void Elide();

    QString caption_;
};

// A label that shows as much of its text as fits, ending in "…", with the whole text as
// its tooltip; it asks for no width of its own, so a long text never widens its window.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {}
    void SetFullText(const QString& text);
    const QString& FullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

private:
    void resizeEvent(QResizeEvent* event) override;
    void Elide();

    QString full_;
};

// Draws every cell of a list view as it fits its column, cut at its end with "…", and
// shows the whole text as the tooltip of a cell that is cut.
class ElidingDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text the cell shows at its present width.
    QString ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

struct ColumnSpec {
    const char* Key;
    const char16_t* Title;
    int Width;
    int Align;  // 0 left, 2 centred
};

struct RowColours {
    QColor Text;
    QColor Background;
};

// The rows of a list view: one parameter (a record index) a row; every cell asks the
// page for its text when the view draws it.
class RowModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RowModel(QObject* parent) : QAbstractTableModel(parent) {}

    std::function<QString(int param, int row, int column)> Cell;
    std::function<int(int param, int row)> Image;  // -1: none
    std::function<std::optional<RowColours>(int param, int row)> Colours;
    // Rows dragged within the view and dropped before row `before` (the row count: at
    // the end). Set: the rows can be dragged.
    std::function<void(const std::vector<int>& rows, int before)> RowsDropped;

    void SetColumns(QStringList titles, std::vector<int> aligns);
    void SetParams(std::vector<int> params);
    const std::vector<int>& Params() const { return params_; }
    // The row's parameter, or -1.
    int Param(int row) const;
    int RowOf(int param) const;
    void RefreshRow(int row);
    void RefreshCell(int row, int column);
    void RefreshAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

private:
    QStringList titles_;
    std::vector<int> aligns_;
    std::vector<int> params_;
};

// A list view with its model, column table and popup menu.
class ListBox final : public QTreeView {
    Q_OBJECT
public:
    // Titles from `langSection` (built-in titles when none); widths from [widthSection] of the window file (the
    // built-in widths as defaults).
    ListBox(QWidget* parent, const QString& objectName, const std::string& languageFile, const char* langSection,
            std::vector<ColumnSpec> columns, const platform::IniDocument& windowFile, std::string widthSection);

    RowModel* Model() const { return model_; }
    // Widens `column` to show each of `texts` whole: the widest texts a column of fixed
    // form can show (numbers, times, words of the language file).
    void FitTexts(int column, const QStringList& texts);
    void SaveWidths(platform::IniDocument& windowFile) const;
    // The text cell (row, column) shows at its column's present width.
    QString ShownText(int row, int column) const;
    // The popup menu of command ids (-1 a separator) and their texts; `run` gets the id.
    void SetMenu(const std::string& languageFile, const char* section,
                 const std::vector<std::pair<int, std::pair<const char*, const char16_t*>>>& items,
                 std::function<void(int)> run);
    QMenu* Menu() const { return menu_; }
    // Selected rows in row order.
    std::vector<int> SelectedRows() const;
    int CurrentRow() const;
    void FocusRow(int row);
    // Files dropped from the desktop (local paths); set to accept drops.
    void AcceptFiles(std::function<void(const QStringList&)> dropped);
    // Rows may be dragged to another place of the view (the model's RowsDropped says where).
    void AllowRowDrag();
    // The row and column of the last right click.
    int ClickedRow = -1;
    int ClickedColumn = -1;

    // Clicks as the pages see them: a row and a column (the row -1 for none).
    std::function<void(int row, int column)> Clicked;
    std::function<void(int row, int column)> DoubleClicked;
    std::function<void(int column)> HeaderClicked;
    std::function<void(int row)> CurrentChanged;

private:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    std::function<void(const QStringList&)> filesDropped_;
    RowModel* model_;
    std::vector<ColumnSpec> columns_;
    std::string widthSection_;
    QMenu* menu_ = nullptr;
};

// The vertical bar a page is split by: dragging it moves the split within the page's
// limits; the page lays itself out again through `moved`.
class SplitterBar final : public QWidget {
    Q_OBJECT
public:
    SplitterBar(QWidget* page, const QString& objectName, int minimum, int maximum, int position);
    int Position() const { return position_; }
    // A stored position outside the limits gives `fallback`.
    void SetPosition(int position, int fallback);
    std::function<void()> Moved;

private:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void DragTo(int pageX);

    int minimum_;
    int maximum_;
    int position_;
    bool dragging_ = false;
};

// A message box with OK.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void Error(QWidget* parent, const QString& title, const QString& text) = 0;
};
class QtMessageBoxes final : public MessageBoxes {
public:
    void Error(QWidget* parent, const QString& title, const QString& text) override;
};

// What the windows hand to the desktop: a page in a browser, a folder in the file
// manager. Songs are tested through the program's own player when there is one.
class Desktop {
public:
    virtual ~Desktop() = default;
    // `program` empty: the user's default browser.
    virtual void OpenWebPage(const QString& program, const QString& uri) = 0;
    // An existing folder only.
    virtual void OpenFolder(const QString& folder) = 0;
};
class QtDesktop final : public Desktop {
public:
    void OpenWebPage(const QString& program, const QString& uri) override;
    void OpenFolder(const QString& folder) override;
};

}  // namespace sonvira::ui
