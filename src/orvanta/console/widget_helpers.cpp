/*
 * Gives the console's pages shared behaviour for focus, grids and volume captions. The grid
 * functions work together: SetGridHeader stores each column's design width in its header item, and
 * FitColumns starts from these widths each time, so repeated fitting does not shrink columns
 * further and further. Grids from NewGrid carry a filter object that fits them when their width
 * changes. Volume captions keep their state on the widget itself as dynamic properties, from which
 * they can be rebuilt in another language.
 */
#include "orvanta/console/widget_helpers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <algorithm>
#include <numeric>
#include <vector>

namespace orvanta {
namespace {

// A volume caption's value and label (the address of a text of static storage).
constexpr char kVolumeValue[] = "volumeCaptionValue";
constexpr char kVolumeLabel[] = "volumeCaptionLabel";

// Labels and buttons share no base class with a setText, so each is tried in turn; a widget of
// another kind is left alone.
void SetCaptionText(QWidget* widget, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(text);
}

constexpr int kDesignWidthRole = Qt::UserRole + 1;

// Fits a grid's columns again when its viewport changes width (the page laid out, the
// window resized, a scroll bar shown or hidden).
class ColumnFitter final : public QObject {
public:
    // The grid is the parent, so the filter is deleted with it and never outlives the pointer it
    // holds.
    explicit ColumnFitter(QTableWidget* grid) : QObject(grid), grid_(grid) { grid->viewport()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == grid_->viewport() && grid_->viewport()->width() != width_) {
            // Stored before fitting, because changed column widths can show or hide a scroll bar
            // and resize the viewport again. Resizes that change only the height are skipped, and
            // the starting value of -1 makes the first one count.
            width_ = grid_->viewport()->width();
            FitColumns(grid_);
        }
        return false;
    }

private:
    QTableWidget* grid_;
    int width_ = -1;
};

}  // namespace

void FocusField(QWidget* field) {
    if (field == nullptr) return;
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        edit->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(field); combo != nullptr && combo->lineEdit() != nullptr) {
        combo->lineEdit()->selectAll();
    }
}

void FocusList(QTableWidget* grid, QWidget* fallback) {
    if (grid->isEnabled() && grid->rowCount() > 0) {
        grid->setFocus(Qt::OtherFocusReason);
    } else if (fallback != nullptr) {
        fallback->setFocus(Qt::OtherFocusReason);
    }
}

QTableWidget* NewGrid(const char* name, QWidget* frame, QAbstractItemView::SelectionMode mode) {
    auto* grid = Named<QTableWidget>(name, frame);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(mode);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    (new QVBoxLayout(frame))->addWidget(grid);
    new ColumnFitter(grid);
    return grid;
}

// The column must already exist, so the column count is set first, as SysUserInfoSheetShow does.
void SetGridHeader(QTableWidget* grid, int column, const QString& text, int width) {
    auto* item = new QTableWidgetItem(text);
    item->setData(kDesignWidthRole, width);
    grid->setHorizontalHeaderItem(column, item);
    grid->setColumnWidth(column, width);
}

void FitColumns(QTableWidget* grid) {
    const int count = grid->columnCount();
    std::vector<int> widths(static_cast<std::size_t>(count));
    std::vector<int> spare(static_cast<std::size_t>(count));
    // The table's own measure of its cells (protected in QTableView, public in its base).
    const QAbstractItemView* cells = grid;
    for (int c = 0; c < count; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const QTableWidgetItem* header = grid->horizontalHeaderItem(c);
        const QVariant design = header != nullptr ? header->data(kDesignWidthRole) : QVariant();
        const int needs = std::max(grid->horizontalHeader()->sectionSizeHint(c), cells->sizeHintForColumn(c));
        widths[i] = std::max(design.isValid() ? design.toInt() : grid->columnWidth(c), needs);
        spare[i] = widths[i] - needs;
    }
    // A grid not on screen has no width yet: it is fitted again when it gets one.
    const int excess =
        grid->isVisible() ? std::accumulate(widths.begin(), widths.end(), 0) - grid->viewport()->width() : 0;
    const int totalSpare = std::accumulate(spare.begin(), spare.end(), 0);
    // Example: widths 100, 80, 60 with needs 60, 50, 60 leave spare 40, 30, 0, in all 70. In a
    // viewport of 203 the excess is 37. The shares round down to 21, 15 and 0, which gives 36; the
    // first column gives the missing pixel, and the result is 78, 65, 60, exactly 203. The
    // division is sound because totalSpare is at least the positive excess.
    if (excess > 0 && totalSpare >= excess) {
        int given = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const int share = static_cast<int>(static_cast<long long>(spare[i]) * excess / totalSpare);
            widths[i] -= share;
            spare[i] -= share;
            given += share;
        }
        // What the rounding left, a pixel each from the columns that still have room.
        for (std::size_t i = 0; given < excess && i < widths.size(); ++i) {
            const int more = std::min(spare[i], excess - given);
            widths[i] -= more;
            given += more;
        }
    }
    for (int c = 0; c < count; ++c) grid->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

// The address of `label` is kept, not its text, so it must be an object that lives as long as the
// widget, such as a namespace-scope constant; a temporary would dangle by the time
// RetellVolumeCaptions reads it.
void SetVolumeCaption(QWidget* widget, const BilingualText& label, std::int32_t language, int value) {
    widget->setProperty(kVolumeValue, value);
    widget->setProperty(kVolumeLabel, QVariant::fromValue(reinterpret_cast<quintptr>(&label)));
    SetCaptionText(widget, VolumeCaption(label, language, value));
}

void RetellVolumeCaptions(QWidget& root, std::int32_t language) {
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        const QVariant value = widget->property(kVolumeValue);
        // A widget that never went through SetVolumeCaption has no such property and keeps its
        // caption. The search covers all levels below `root` but not `root` itself.
        if (!value.isValid()) continue;
        const auto* label = reinterpret_cast<const BilingualText*>(widget->property(kVolumeLabel).value<quintptr>());
        SetCaptionText(widget, VolumeCaption(*label, language, value.toInt()));
    }
}

}  // namespace orvanta
