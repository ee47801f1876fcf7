// Every page and dialog of the screenshot tour, in both languages, at the window's
// design size of 1,024 pixels: no grid header, grid column, picker column or status pane
// is narrower than the text it holds (measured with the widget's own font), and the grids
// named below show all their columns without scrolling. The dialogs are the real ones
// (Qt's message boxes and pickers), opened by the pages' commands.
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <set>

#include "orvanta/app/page_tour.h"
#include "orvanta/console/console_fixture.h"

namespace orvanta {
namespace {

// Grids whose columns all fit the page: the configuration and record lists. The seat
// grid (300 legs) and the schedule sheets' lists scroll sideways by design.
const std::set<QString> kWholeWidthGrids = {"spSkinStringGrid1", "spSkinStringGrid2", "spSkinStringGrid9",
                                            "spSkinStringGrid10", "spSkinStringGrid13"};

class PageTextsTest : public test::MainFormTest {
protected:
    std::vector<std::string> problems_;

    void Problem(const QString& language, const QString& page, const QString& what) {
        problems_.push_back((language + " " + page + ": " + what).toStdString());
    }

    void CheckGrid(const QString& language, const QString& page, QTableView& grid) {
        const QAbstractItemModel* model = grid.model();
        const QHeaderView* header = grid.horizontalHeader();
        const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const int cellMargin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
        for (int column = 0; column < model->columnCount(); ++column) {
            if (grid.isColumnHidden(column)) continue;
            const int width = grid.columnWidth(column);
            const QString title = model->headerData(column, Qt::Horizontal).toString();
            const int titleNeeds = header->fontMetrics().horizontalAdvance(title) + 2 * headerMargin;
            if (!header->isHidden() && width < titleNeeds) {
                Problem(language, page,
                        QString("%1 header \"%2\" %3 < %4 px").arg(grid.objectName(), title).arg(width).arg(titleNeeds));
            }
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, column);
                const QString text = model->data(index).toString();
                const QVariant font = model->data(index, Qt::FontRole);
                const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : grid.font());
                const int needs = metrics.horizontalAdvance(text) + 2 * cellMargin;
                if (width < needs) {
                    Problem(language, page,
                            QString("%1 cell (%2, %3) \"%4\" %5 < %6 px")
                                .arg(grid.objectName())
                                .arg(row)
                                .arg(column)
                                .arg(text)
                                .arg(width)
                                .arg(needs));
                }
            }
        }
        if (kWholeWidthGrids.count(grid.objectName()) != 0 && header->length() > grid.viewport()->width()) {
            Problem(language, page,
                    QString("%1 columns %2 px in %3 px").arg(grid.objectName()).arg(header->length()).arg(grid.viewport()->width()));
        }
    }

    // A picker's list: every column holds its title and its entries' texts.
    void CheckTree(const QString& language, const QString& page, QTreeView& tree) {
        const QAbstractItemModel* model = tree.model();
        const QModelIndex folder = tree.rootIndex();
        const int headerMargin = tree.header()->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, tree.header());
        for (int column = 0; column < model->columnCount(folder); ++column) {
            if (tree.isColumnHidden(column)) continue;
            const int width = tree.columnWidth(column);
            const QString title = model->headerData(column, Qt::Horizontal).toString();
            if (width < tree.header()->fontMetrics().horizontalAdvance(title) + 2 * headerMargin) {
                Problem(language, page, QString("picker column \"%1\" %2 px").arg(title).arg(width));
            }
            for (int row = 0; row < model->rowCount(folder); ++row) {
                const QModelIndex index = model->index(row, column, folder);
                const QString text = model->data(index).toString();
                const int needs = tree.fontMetrics().horizontalAdvance(text) + (column == 0 ? tree.iconSize().width() : 0);
                if (tree.visualRect(index).width() < needs) {
                    Problem(language, page,
                            QString("picker \"%1\" cell \"%2\" %3 < %4 px").arg(title, text).arg(tree.visualRect(index).width()).arg(needs));
                }
            }
        }
    }

    void CheckStatusPanes(const QString& language, const QString& page, QStatusBar& bar) {
        for (const QLabel* pane : bar.findChildren<QLabel*>()) {
            if (!pane->isVisible() || pane->text().isEmpty()) continue;
            const int needs = pane->fontMetrics().horizontalAdvance(pane->text()) + 2 * pane->margin();
            if (pane->contentsRect().width() < needs) {
                Problem(language, page,
                        QString("%1 \"%2\" %3 < %4 px")
                            .arg(pane->objectName(), pane->text())
                            .arg(pane->contentsRect().width())
                            .arg(needs));
            }
        }
    }
};

TEST_F(PageTextsTest, EveryHeaderColumnAndStatusPaneHoldsItsWholeTextInBothLanguages) {
    test::App();
    // The pickers that open on the home folder list the test's folder (the tour waits for
    // a listing), and the home is given back on every path.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(folder_));
    const auto restore = qScopeGuard([&home] { qputenv("HOME", home); });
    const tour::StrayDialogGuard guard;
    QtMessageBoxes real;
    form_ = std::make_unique<TMainForm>(Options(), real);
    TMainForm& form = *form_;
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    Login("admin", "secret");
    // No run time: the tour needs none.
    QCoreApplication::removePostedEvents(&form, WM_RUNTIME_START);
    form.resize(1024, 768);
    form.show();
    tour::AddSampleSite(form);
    const int sheets = Child<QStackedWidget>("spSkinPageControl1")->count();
    int pages = 0;
    tour::VisitEveryPage(form, [&](QWidget& shown, const QString& language, const QString& name) {
        ++pages;
        for (QTableView* grid : shown.findChildren<QTableView*>()) {
            if (grid->isVisible()) CheckGrid(language, name, *grid);
        }
        for (QTreeView* tree : shown.findChildren<QTreeView*>()) {
            if (tree->isVisible()) CheckTree(language, name, *tree);
        }
        if (auto* window = qobject_cast<QMainWindow*>(&shown)) CheckStatusPanes(language, name, *window->statusBar());
    });
    EXPECT_EQ(pages, 2 * (sheets + 2 + tour::kDialogsVisited))
        << "every sheet, the two console dialogs and the dialogs the commands open, in two languages";
    std::string all;
    for (const std::string& problem : problems_) all += problem + "\n";
    EXPECT_TRUE(problems_.empty()) << problems_.size() << " texts do not fit:\n" << all;
}

}  // namespace
}  // namespace orvanta
