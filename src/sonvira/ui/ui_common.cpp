/*
 * Draws and drives the multi-column lists the pages share, with cut-to-fit texts on buttons,
 * labels and cells, a draggable divider and helpers that convert text and colours. A list holds
 * one integer per row in its model; whenever Qt paints, the model asks the page's callbacks for
 * that row's text, image and colours, so a page changes its own data and then calls a refresh
 * method. Clicks, header clicks, menu commands and drops travel the other way, through callbacks
 * that the page sets. Elided widgets and cells keep the whole text aside and cut it anew for the
 * current width, so nothing is lost when they grow again.
 */
#include "sonvira/ui/ui_common.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <algorithm>
#include <set>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <QUrl>

#include "sonvira/engine/base/text.h"

namespace sonvira::ui {

// The length is passed along, so the view needs no terminating zero and zeros inside the text
// survive.
QString ToQ(WideView text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
QString ToQ(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The result is a copy counted in UTF-16 units, so a character outside the basic plane takes two.
WideString ToWide(const QString& text) {
    return WideString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// The lowest byte is red, the reverse of the usual RRGGBB order: 0x400000 gives red 0, green 0,
// blue 64, a dark blue.
QColor Bgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QString Texts::Get(const char* key, const char16_t* builtIn) { return ToQ(section_.GetText(key, builtIn)); }

// Cuts the text to kWideNameLimit UTF-16 units, which Get does not do. Column titles read from a
// language section and menu entries pass through here.
QString Texts::Control(const char* key, const char16_t* builtIn) {
    return Get(key, builtIn).left(static_cast<qsizetype>(kWideNameLimit));
}

// Both pictures are painted once, on the first call, and shared from then on. Because they are
// pixmaps, that first call must come after the application object exists.
const QIcon& RowImage(int image) {
    static const QIcon icons[2] = {[] {
                                       QPixmap p(14, 14);
                                       p.fill(Qt::transparent);
                                       QPainter painter(&p);
                                       painter.setPen(QColor(96, 96, 96));
                                       painter.setBrush(QColor(236, 236, 236));
                                       // The outline covers pixels 1 to 12 of the 14, which leaves
                                       // a transparent edge of one pixel on each side.
                                       painter.drawRect(1, 1, 11, 11);
                                       return QIcon(p);
                                   }(),
                                   [] {
                                       QPixmap p(14, 14);
                                       p.fill(Qt::transparent);
                                       QPainter painter(&p);
                                       painter.setRenderHint(QPainter::Antialiasing);
                                       painter.setPen(QColor(0, 96, 0));
                                       painter.setBrush(QColor(64, 200, 64));
                                       painter.drawRect(1, 1, 11, 11);
                                       painter.setPen(QPen(Qt::white, 2));
                                       painter.drawLine(3, 7, 6, 10);
                                       painter.drawLine(6, 10, 11, 3);
                                       return QIcon(p);
                                   }()};
    // Only 1 picks the ticked box; every other value, negatives included, gives the empty one. A
    // row that wants no image has to be stopped earlier, as RowModel::data does.
    return icons[image == 1 ? 1 : 0];
}

// Tries pixel sizes from `height` downwards and keeps the first whose full line height, ascent
// plus descent, fits. If none fits, the font stays at 2 pixels; for a height of 1 or less the loop
// never runs and the font keeps its default size.
QFont CellHeightFont(const QString& family, int height) {
    QFont font(family);
    for (int size = height; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= height) break;
    }
    return font;
}

// Asks the style for the width of a whole item, so its margins and the gap beside the image are
// included. Adding up the text's advance alone would give a column in which the delegate still
// cuts the text.
int CellWidth(const QAbstractItemView& view, const QString& text, bool image) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (image) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        // Whichever image is used makes no difference to the width, since decorationSize sets the
        // space it takes.
        option.icon = RowImage(0);
        option.decorationSize = view.iconSize();
    }
    return view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width();
}

// Starts from the present width, so a column only ever grows here; an empty list of texts leaves
// it as it is.
void FitColumn(QTreeView& view, int column, const QStringList& texts, bool image) {
    int width = view.columnWidth(column);
    for (const QString& text : texts) width = std::max(width, CellWidth(view, text, image));
    view.setColumnWidth(column, width);
}

// Widens each column whose title needs more room and leaves wider ones alone.
void FitHeaders(QTreeView& view) {
    QHeaderView* header = view.header();
    for (int c = 0; c < header->count(); ++c) {
        view.setColumnWidth(c, std::max(view.columnWidth(c), header->sectionSizeHint(c)));
    }
}

// Adds the two style metrics that ElidedButton::Elide takes off again, once for each side. With a
// frame of 5, a text of 60 pixels gives 70.
int TextButtonWidth(const QWidget& button, const QString& text) {
    const QStyle& style = *button.style();
    const int frame = style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                      style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    return button.fontMetrics().horizontalAdvance(text) + 2 * frame;
}

// A text exactly as wide as the room stays whole. The room can come out negative on a very narrow
// widget, so it is raised to 0 before Qt cuts the text.
QString ElidedText(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    return metrics.elidedText(text, Qt::ElideRight, std::max(width, 0));
}

namespace {

// `whole` on a button or label with `room` pixels for it, whole in the tooltip when cut.
template <typename Widget>
void ShowElided(Widget& widget, const QString& whole, int room) {
    const QString shown = ElidedText(widget.fontMetrics(), whole, room);
    // Setting a text asks for a new layout, which may resize the widget and lead back here;
    // skipping an unchanged text stops that circle.
    if (shown != widget.text()) widget.setText(shown);
    // An empty tooltip removes the one left from a narrower state. Any tooltip set on the widget
    // from elsewhere is overwritten too.
    widget.setToolTip(shown == whole ? QString() : whole);
}

}  // namespace

// The button's own text may be the cut form, so the whole caption is kept in caption_. Setting the
// button's text directly would last only until the next Elide.
void ElidedButton::SetCaption(const QString& caption) {
    caption_ = caption;
    Elide();
}

void ElidedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    Elide();
}

void ElidedButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // A new font or style changes the text's width or the room for it without any resize event.
    // The base class handles the event first, so the measuring uses the new values.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Elide();
}

void ElidedButton::Elide() {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QStyle& style = *this->style();
    // The label's room: the style's contents, and never more than the frame leaves.
    const int frame = 2 * (style.pixelMetric(QStyle::PM_ButtonMargin, &option, this) +
                           style.pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this));
    // The smaller of the two widths counts: for a button 80 wide with a total frame of 10 and
    // style contents of 74, the caption gets 70.
    ShowElided(*this, caption_, std::min(style.subElementRect(QStyle::SE_PushButtonContents, &option, this).width(), width() - frame));
}

void ElidedLabel::SetFullText(const QString& text) {
    full_ = text;
    Elide();
}

// Zero width lets a layout squeeze the label below its text. With QLabel's own hint, the text on
// show would hold the label open and it could never be cut further.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }
QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel::Elide() { ShowElided(*this, full_, contentsRect().width()); }

// Works out what a cell displays, for both painting and the tooltip test. The two must agree, or a
// cut cell could lack its tooltip.
QString ElidingDelegate::ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    // Fills in the cell's text, font and image. It has to run before the text rectangle is asked
    // for, since an image takes part of that space.
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle& style = widget != nullptr ? *widget->style() : *QApplication::style();
    const QRect room = style.subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    // The style keeps this margin on both sides of a cell's text.
    const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // For a text rectangle 100 wide and a margin of 3, the text gets 94 pixels.
    return ElidedText(item.fontMetrics, item.text, room.width() - 2 * margin);
}

void ElidingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // ShownText gets the untouched `option` because it fills in its own copy. The style then
    // receives a text that already fits.
    item.text = ShownText(option, index);
    const QWidget* widget = item.widget;
    const QStyle& style = widget != nullptr ? *widget->style() : *QApplication::style();
    style.drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
}

bool ElidingDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (event != nullptr && event->type() == QEvent::ToolTip && index.isValid()) {
        const QString whole = index.data(Qt::DisplayRole).toString();
        if (ShownText(option, index) != whole) {
            // Passing the cell's rectangle makes the tooltip vanish once the mouse leaves this
            // cell, so it cannot linger over a neighbour.
            QToolTip::showText(event->globalPos(), whole, view->viewport(), option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The reset makes attached views read titles and column count again, and drops their selection and
// current row.
void RowModel::SetColumns(QStringList titles, std::vector<int> aligns) {
    beginResetModel();
    titles_ = std::move(titles);
    aligns_ = std::move(aligns);
    endResetModel();
}

// Replaces all rows at once. Views lose selection and current row in the reset, so a caller that
// wants them kept must note the values first and find their rows again with RowOf.
void RowModel::SetParams(std::vector<int> params) {
    beginResetModel();
    params_ = std::move(params);
    endResetModel();
}

// Gives -1 for a row outside the list, so callers may pass on a row of -1 from CurrentRow or
// ClickedRow unchecked.
int RowModel::Param(int row) const {
    return row >= 0 && row < static_cast<int>(params_.size()) ? params_[static_cast<std::size_t>(row)] : -1;
}

// Searches from the top, so with a repeated value the first row wins; -1 means no row has it.
int RowModel::RowOf(int param) const {
    for (std::size_t r = 0; r < params_.size(); ++r) {
        if (params_[r] == param) return static_cast<int>(r);
    }
    return -1;
}

// Only announces a change; the view then fetches the texts through data. A row of -1 from RowOf is
// ignored, so a value without a row needs no test.
void RowModel::RefreshRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void RowModel::RefreshCell(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    emit dataChanged(index(row, column), index(row, column));
}

void RowModel::RefreshAll() {
    // An empty list has no last row to build an index from, hence the test.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Rows have no children. Without the test for a parent, the tree view would find the full list
// again beneath every row.
int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(params_.size());
}

int RowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : titles_.size(); }

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int param = Param(row);
    switch (role) {
        // No text is stored: the callback runs each time a view asks, often during painting, so it
        // should be quick and must cope with every value in params_.
        case Qt::DisplayRole: return Cell ? Cell(param, row, index.column()) : QString();
        case Qt::DecorationRole:
            if (index.column() == 0 && Image) {
                const int image = Image(param, row);
                // A negative image number means that the row has no picture.
                if (image >= 0) return RowImage(image);
            }
            return {};
        case Qt::TextAlignmentRole: {
            const std::size_t c = static_cast<std::size_t>(index.column());
            // 2 centres the column; any other value, or a column without an entry, is
            // left-aligned.
            const int align = c < aligns_.size() ? aligns_[c] : 0;
            return QVariant::fromValue(Qt::Alignment(align == 2 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter)));
        }
        case Qt::ForegroundRole:
        case Qt::BackgroundRole: {
            if (!Colours) return {};
            const std::optional<RowColours> colours = Colours(param, row);
            // Without colours for this row, the view falls back on its palette.
            if (!colours) return {};
            return role == Qt::ForegroundRole ? colours->Text : colours->Background;
        }
        default: return {};
    }
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size()) return {};
    return titles_[section];
}

namespace {
constexpr const char* kRowsMime = "application/x-sonvira-rows";
}

Qt::ItemFlags RowModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Rows can be dragged but do not take a drop themselves; only the invalid index, the list as a
    // whole, does. A drop therefore lands between rows or in the blank area. Without RowsDropped
    // the model offers neither.
    if (RowsDropped) f |= index.isValid() ? Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
    return f;
}

QStringList RowModel::mimeTypes() const { return {kRowsMime}; }

QMimeData* RowModel::mimeData(const QModelIndexList& indexes) const {
    // Qt passes one index per cell, so a row turns up once for each column. The set keeps it once
    // and in ascending order: rows 4 and 2 over three columns become "2,4".
    std::set<int> rows;
    for (const QModelIndex& i : indexes) rows.insert(i.row());
    QStringList text;
    for (int r : rows) text << QString::number(r);
    auto* data = new QMimeData;
    data->setData(kRowsMime, text.join(',').toLatin1());
    return data;
}

bool RowModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) {
    if (!RowsDropped || action != Qt::MoveAction || data == nullptr || !data->hasFormat(kRowsMime)) return false;
    std::vector<int> rows;
    for (const QByteArray& part : data->data(kRowsMime).split(',')) {
        bool ok = false;
        const int r = part.toInt(&ok);
        // Entries that are not numbers or no longer name a row are skipped.
        if (ok && r >= 0 && r < rowCount()) rows.push_back(r);
    }
    // `before` counts the rows in their old order, the dragged ones included. In a list of 5, a
    // drop in the blank area arrives as row -1 without a parent and gives 5, that is, after the
    // last row.
    const int before = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
    if (!rows.empty()) RowsDropped(rows, std::clamp(before, 0, rowCount()));
    // The page has put the rows in their new order itself; nothing is left to remove.
    return false;
}

ListBox::ListBox(QWidget* parent, const QString& objectName, const std::string& languageFile, const char* langSection,
                 std::vector<ColumnSpec> columns, const platform::IniDocument& windowFile, std::string widthSection)
    : QTreeView(parent), model_(new RowModel(this)), columns_(std::move(columns)), widthSection_(std::move(widthSection)) {
    setObjectName(objectName);
    QStringList titles;
    std::vector<int> aligns;
    for (const ColumnSpec& c : columns_) {
        // Without a language section, the built-in title is used as it stands.
        titles << (langSection != nullptr ? Texts(languageFile, langSection).Control(c.Key, c.Title) : ToQ(WideView(c.Title)));
        aligns.push_back(c.Align);
    }
    model_->SetColumns(titles, aligns);
    // The columns must be in the model by now, because the widths below can only be set on
    // existing sections. Setting the model also creates the selection model connected at the end.
    setModel(model_);
    setItemDelegate(new ElidingDelegate(this));
    setRootIsDecorated(false);
    // Lets the tree view measure one row for all, which keeps long lists fast but requires every
    // row to have the same height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(14, 14));
    // Dragging a header changes only where the column is displayed. The callbacks and the saved
    // widths keep using the original column numbers.
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    // A stretched last column would follow the window's size, and SaveWidths would then store that
    // width.
    header()->setStretchLastSection(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Bgr(0xB8C0C4));
    colours.setColor(QPalette::Text, Bgr(0x400000));
    setPalette(colours);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const int width = windowFile.ReadInteger(widthSection_, columns_[c].Key, columns_[c].Width);
        // A stored width of 0 or less would make the column impossible to see, so the default
        // replaces it. FitHeaders then widens columns whose title does not fit.
        setColumnWidth(static_cast<int>(c), width > 0 ? width : columns_[c].Width);
    }
    FitHeaders(*this);
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& i) {
        // The callback is looked up at each click, so the page may set or change it after the list
        // is built.
        if (Clicked) Clicked(i.row(), i.column());
    });
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (DoubleClicked) DoubleClicked(i.row(), i.column());
    });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int c) {
        if (HeaderClicked) HeaderClicked(c);
    });
    // This is tied to the present selection model; another setModel call would create a new one
    // and CurrentChanged would fall silent.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& now) {
        if (CurrentChanged) CurrentChanged(now.isValid() ? now.row() : -1);
    });
}

QString ListBox::ShownText(int row, int column) const {
    const QModelIndex index = model_->index(row, column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    // The cast relies on the delegate set in the constructor, so a replacement must also derive
    // from ElidingDelegate.
    return static_cast<const ElidingDelegate*>(itemDelegate())->ShownText(option, index);
}

void ListBox::FitTexts(int column, const QStringList& texts) {
    // Images appear only in column 0, and only when the Image callback is set, so that must be set
    // before fitting for its space to be counted.
    FitColumn(*this, column, texts, column == 0 && model_->Image);
}

// Uses the same section and keys that the constructor reads, so renaming a column's Key loses its
// stored width.
void ListBox::SaveWidths(platform::IniDocument& windowFile) const {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        windowFile.WriteInteger(widthSection_, columns_[c].Key, columnWidth(static_cast<int>(c)));
    }
}

void ListBox::SetMenu(const std::string& languageFile, const char* section,
                      const std::vector<std::pair<int, std::pair<const char*, const char16_t*>>>& items,
                      std::function<void(int)> run) {
    // A repeated call replaces the whole menu; its actions and their connections go with it.
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setObjectName(objectName() + "Menu");
    Texts texts(languageFile, section);
    for (const auto& [id, text] : items) {
        // A negative id stands for a separator, and its texts are not read.
        if (id < 0) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(texts.Control(text.first, text.second));
        action->setObjectName(QString::fromLatin1(text.first));
        action->setData(id);
        // Each action holds its own copy of `run`, so whatever that function refers to must
        // outlive the menu.
        connect(action, &QAction::triggered, this, [run, id] { run(id); });
    }
}

std::vector<int> ListBox::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
    // Qt reports rows in the order of the selection ranges; sorting lets callers rely on top to
    // bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The current row has the keyboard focus and need not be selected, so this can differ from
// SelectedRows.
int ListBox::CurrentRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

void ListBox::FocusRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    setCurrentIndex(model_->index(row, 0));
    // Leaves exactly this row selected, whatever setCurrentIndex kept or added. CurrentChanged has
    // already run by then if the current row changed.
    selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ListBox::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex i = indexAt(viewport()->mapFrom(this, event->pos()));
    // The cell is noted before the menu opens, because popup returns at once and the chosen
    // command runs later. It is -1 when no row was hit, so commands must check it.
    ClickedRow = i.isValid() ? i.row() : -1;
    ClickedColumn = i.isValid() ? i.column() : -1;
    if (menu_ != nullptr) menu_->popup(event->globalPos());
}

// Once a handler is set, the three drag events bypass QTreeView entirely. A list therefore takes
// either files or moved rows (AllowRowDrag), not both.
void ListBox::AcceptFiles(std::function<void(const QStringList&)> dropped) {
    filesDropped_ = std::move(dropped);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

void ListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (!filesDropped_) return QTreeView::dragEnterEvent(event);
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (!filesDropped_) return QTreeView::dragMoveEvent(event);
    // Qt asks again as the pointer moves; the base class would put the question to the model,
    // which knows only its own row format.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ListBox::dropEvent(QDropEvent* event) {
    if (!filesDropped_) return QTreeView::dropEvent(event);
    if (!event->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Web addresses are left out, so the handler can receive an empty list.
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    event->acceptProposedAction();
    filesDropped_(files);
}

// The model must also have RowsDropped set, since its flags otherwise allow no drag. The move
// action is required because dropMimeData turns down every other one.
void ListBox::AllowRowDrag() {
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
}

SplitterBar::SplitterBar(QWidget* page, const QString& objectName, int minimum, int maximum, int position)
    : QWidget(page), minimum_(minimum), maximum_(maximum), position_(position) {
    setObjectName(objectName);
    setCursor(Qt::SizeHorCursor);
    setAutoFillBackground(true);
}

// A position outside the limits is replaced by the fallback, not moved to the nearest limit as in
// DragTo. With limits 100 and 400 and a fallback of 200, 500 gives 200 here but 400 when dragged.
// The fallback itself is not checked.
void SplitterBar::SetPosition(int position, int fallback) {
    position_ = position < minimum_ || position > maximum_ ? fallback : position;
    if (Moved) Moved();
}

void SplitterBar::DragTo(int pageX) {
    position_ = std::clamp(pageX, minimum_, maximum_);
    // The bar only records the position; placing the bar and its neighbours is left to the Moved
    // callback.
    if (Moved) Moved();
}

void SplitterBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = true;
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event) {
    // The position is converted to the page's coordinates, which stay put while the bar itself
    // shifts under the mouse.
    if (dragging_) DragTo(mapToParent(event->position().toPoint()).x());
}

// Applies the last position as well, in case the mouse travelled on after the last move event. A
// release without a drag does nothing.
void SplitterBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return;
    dragging_ = false;
    DragTo(mapToParent(event->position().toPoint()).x());
}

void QtMessageBoxes::Error(QWidget* parent, const QString& title, const QString& text) {
    // Blocks until the operator closes the box.
    QMessageBox::critical(parent, title, text);
}

void QtDesktop::OpenWebPage(const QString& program, const QString& uri) {
    // The configured browser gets the address as its one argument; no shell reads it.
    if (!program.isEmpty()) {
        QProcess::startDetached(program, {uri});
    } else {
        // Without a configured program, the system's default handler opens the address.
        QDesktopServices::openUrl(QUrl(uri));
    }
}

void QtDesktop::OpenFolder(const QString& folder) {
    // The test matters because openUrl would start a plain file with its associated program; a
    // missing folder is silently ignored.
    if (QFileInfo(folder).isDir()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace sonvira::ui
