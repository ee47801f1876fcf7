/*
 * Maps the first sixteen quick-list rows onto a four by four grid of buttons, and keeps a console
 * text view to a bounded number of lines. What a button shows is read from the shared list tables:
 * a refresh looks up which list sits on the row, then ButtonRefresh turns that list's record into
 * caption, colour and enabled state. The table lock is taken for one lookup at a time and released
 * before ButtonRefresh, which locks for itself. A click passes the zero-based button number to the
 * quick-list page and changes nothing here.
 */
#include "sonvira/ui/control_panel.h"

#include <QGroupBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "sonvira/engine/base/utility.h"
#include "sonvira/ui/quicklist_page.h"

namespace sonvira::ui {
namespace {

// Append trims once the document holds more than 128 blocks. The four extra lines make trimming
// rarer: at 129 blocks five go and 124 stay, so the next few one-line appends need no cut.
constexpr int kConsoleLines = 128;
constexpr int kConsoleTrimExtra = 4;

}  // namespace

ControlPanel::ControlPanel(QWidget* parent, UiContext& context) : QWidget(parent), context_(context) {
    setObjectName("DlgCtlPanel");
    Texts texts(context.LanguageFile, "DlgCtlPanel");
    box_ = new QGroupBox(texts.Control("QuickPlay", u"Quick Play"), this);
    box_->setObjectName("QuickPlay");
    texts.Control("Status", u"Status");
    const QFont font = CellHeightFont(texts.Control("fontname", u"Arial"), 28);
    // Must be set before RefreshAll at the end of the constructor, which uses it as the caption of
    // buttons without a loaded list.
    undefined_ = texts.Control("undefine", u"(undefine)");
    for (int k = 0; k < 16; ++k) {
        auto* button = new ElidedButton(this);
        button->setObjectName(QString("Button%1").arg(k + 1));
        button->setFont(font);
        connect(button, &QPushButton::clicked, this, [this, k] {
            debug_trace("btn_hit(): Button %d\n", k + 1);
            // The page pointer is looked up at the click and not captured, so the panel can be
            // built while it is still null; a press then leaves just the trace line.
            if (context_.Quick != nullptr) context_.Quick->ButtonPress(k);
        });
        buttons_[static_cast<std::size_t>(k)] = button;
    }
    // A child widget does not paint its palette's window colour unless auto-fill is on, so the
    // colour set below depends on this.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(212, 208, 200));
    setPalette(colours);
    RefreshAll();
}

void ControlPanel::RefreshAll() {
    for (int k = 0; k < 16; ++k) {
        int list = -1;
        {
            // The inner scope ends the lock before ButtonRefresh, which takes the same mutex.
            std::lock_guard lock(context_.Tables.Mutex());
            list = context_.Tables.Rows().QuickAt(k);
        }
        ButtonRefresh(list, k);
    }
}

void ControlPanel::RefreshList(int list) {
    int row = -1;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        // The range test comes first because the number indexes the table. A list that is no quick
        // list leaves row at -1, and rows from 16 up have no button; both end without a refresh.
        if (list >= 0 && list < kListCount && context_.Tables.List(list).IsQuickList()) {
            row = context_.Tables.Rows().RowOf(list);
        }
    }
    if (row >= 0 && row < 16) ButtonRefresh(list, row);
}

void ControlPanel::ButtonRefresh(int list, int k) {
    if (k < 0 || k >= 16) return;
    ElidedButton* button = buttons_[static_cast<std::size_t>(k)];
    // These defaults stand for a row with no list and for a list that is not loaded: the button
    // gets the undefined caption, is disabled and loses its style sheet.
    QString caption = undefined_;
    bool loaded = false;
    std::uint32_t colour = 0;
    if (list >= 0 && list < kListCount) {
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& record = context_.Tables.List(list);
        loaded = record.Loaded;
        if (loaded) {
            // Name and colour are copied out under the lock, so the widget calls below run without
            // it.
            caption = ToQ(record.Name);
            colour = context_.Tables.ListRowColour(record);
        }
    }
    button->setEnabled(loaded);
    // A button whose row holds a list is drawn in the list's colour.
    button->setStyleSheet(loaded ? QString("QPushButton { background-color: %1; border: 1px solid #808080; border-radius: 5px; margin: 3px; }")
                                       .arg(Bgr(colour).name())
                                 : QString());
    // After the style, whose margins decide how much of the caption fits.
    button->SetCaption(caption);
}

// Button k keeps its state. A k outside 0..15 matches no button, so all sixteen are then set. A
// row without a list is disabled even when enable is true.
void ControlPanel::EnableOthers(int k, bool enable) {
    for (int i = 0; i < 16; ++i) {
        if (i == k) continue;
        int list = -1;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            list = context_.Tables.Rows().QuickAt(i);
        }
        buttons_[static_cast<std::size_t>(i)]->setEnabled(list >= 0 && enable);
    }
}

void ControlPanel::resizeEvent(QResizeEvent* event) {
    const int w = event->size().width();
    const int h = event->size().height();
    box_->setGeometry(4, 4, w - 8, h - 8);
    // The rows start under the box's title, which they would otherwise cover.
    const int top = std::max(8, 4 + box_->contentsRect().top());
    // With a width of 808 a cell is (808 - 8) / 4 = 200 wide: the columns start at 8, 208, 408 and
    // 608, and each button is 192 wide, which leaves a gap of 8. Rows work the same way from top
    // downwards.
    const int cw = (w - 8) / 4;
    const int ch = (h - 4 - top) / 4;
    for (int i = 0; i < 16; ++i) {
        buttons_[static_cast<std::size_t>(i)]->setGeometry(8 + (i % 4) * cw, top + (i / 4) * ch, cw - 8, ch - 8);
    }
}

ConsolePage::ConsolePage(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("Console");
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void ConsolePage::Append(const QString& text) {
    const int lines = document()->blockCount();
    if (lines - kConsoleLines >= 1) {
        QTextCursor cut(document());
        cut.movePosition(QTextCursor::Start);
        // With 130 blocks this gives 130 - 128 + 4 = 6, so 124 remain before the new text is
        // added.
        const int remove = lines - kConsoleLines + kConsoleTrimExtra;
        // Block number `remove` is the first one kept; selecting from the start up to its position
        // takes the earlier blocks with their separators. The fallback is the last cursor position
        // in the document.
        const QTextBlock end = document()->findBlockByNumber(remove);
        cut.setPosition(end.isValid() ? end.position() : document()->characterCount() - 1, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    QString plain = text;
    plain.replace("\r\n", "\n");
    // A separate cursor inserts at the end, so the user's own cursor and selection are not used
    // for it. Text without a final line break is continued by the next call. As trimming came
    // first, the count can exceed 128 until then.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(plain);
    ensureCursorVisible();
}

}  // namespace sonvira::ui
