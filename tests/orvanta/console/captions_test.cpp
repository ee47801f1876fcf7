// The language switch over the whole caption table: every entry of captions.tsv (the
// English and Traditional Chinese texts of each component) is checked against the
// translation the program carries, and against the component itself where its page is
// built, after switching by the language boxes in both directions.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QTextStream>
#include <map>

#include "orvanta/console/caption_table.h"
#include "orvanta/console/console_fixture.h"

namespace orvanta {
namespace {

struct Expected {
    QString Page;
    QString Component;
    QString Kind;
    QString English;
    QString Chinese;
};

std::vector<Expected> ReadTable() {
    QFile file(QString(ORVANTA_SOURCE_DIR) + "/tests/orvanta/console/captions.tsv");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Expected> rows;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith('#') || line.isEmpty()) continue;
        QStringList cells = line.split('\t');
        while (cells.size() < 5) cells << QString();
        for (QString& cell : cells) cell.replace("\\t", "\t");
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

const char* KindName(CaptionKind kind) {
    switch (kind) {
        case CaptionKind::Text:
            return "text";
        case CaptionKind::Hint:
            return "hint";
        case CaptionKind::Clear:
            return "clear";
        case CaptionKind::Item0:
            return "item0";
        case CaptionKind::Item1:
            return "item1";
        case CaptionKind::Presence:
            return "presence";
        case CaptionKind::Absence:
            return "absence";
    }
    return "";
}

// What the component shows for an entry of that kind.
QString Shown(QObject* object, const QString& kind) {
    if (kind == "hint") {
        if (auto* widget = qobject_cast<QWidget*>(object)) return widget->toolTip();
        return {};
    }
    if (kind == "item0" || kind == "item1") {
        auto* box = qobject_cast<QComboBox*>(object);
        return box != nullptr ? box->itemText(kind == "item0" ? 0 : 1) : QString();
    }
    if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
    if (auto* action = qobject_cast<QAction*>(object)) return action->text();
    if (auto* group = qobject_cast<QGroupBox*>(object)) return group->title();
    if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
    return "<no text>";
}

class CaptionTest : public test::MainFormTest {
protected:
    // Clicks a language box as the operator does, with its page in front.
    void Pick(const char* box) {
        form_->ShowSheet("SysParameterSheet");
        Child<QCheckBox>(box)->click();
    }
    // Every entry whose component exists shows its text in the language.
    int CheckShown(bool chinese) {
        int checked = 0;
        for (const Expected& row : ReadTable()) {
            QObject* object = form_->findChild<QObject*>(row.Component);
            if (object == nullptr) continue;
            if (row.Kind == "presence" || row.Kind == "absence") continue;  // by the alarm folder
            // A volume caption that showed its value keeps it (the test below).
            if (const QVariant value = object->property("volumeCaptionValue"); value.isValid()) {
                EXPECT_TRUE(Shown(object, row.Kind).endsWith("(" + value.toString() + "):")) << row.Component.toStdString();
                ++checked;
                continue;
            }
            EXPECT_EQ(Shown(object, row.Kind), chinese ? row.Chinese : row.English)
                << row.Page.toStdString() << " " << row.Component.toStdString();
            ++checked;
        }
        return checked;
    }
};

TEST_F(CaptionTest, EveryCaptionSwitchesBetweenEnglishAndTraditionalChinese) {
    test::WriteWholeFile(folder_ + "history.ini", "[SYSTEM]\nLanguage=2\n[SNTP]\nActive=0\n");
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    const std::vector<Expected> table = ReadTable();
    ASSERT_EQ(table.size(), CaptionTable().size());

    const int built = CheckShown(false);
    EXPECT_GT(built, 80) << "the frame, login, users and options pages";

    Pick("spSkinCheckBox31");
    EXPECT_EQ(form.Control().GetLanguageIndex(), 1);
    EXPECT_EQ(CheckShown(true), built);
    // The whole table, also for the pages still to come, through the program's translation.
    std::map<std::pair<QString, QString>, const Caption*> program;
    for (const Caption& caption : CaptionTable()) program[{caption.Component, KindName(caption.Kind)}] = &caption;
    for (const Expected& row : table) {
        const auto found = program.find({row.Component, row.Kind});
        ASSERT_NE(found, program.end()) << row.Component.toStdString();
        EXPECT_EQ(CaptionText(*found->second), row.Chinese) << row.Component.toStdString();
    }

    // Qt's own editing menu speaks the language too.
    std::unique_ptr<QMenu> editing(Child<QLineEdit>("spSkinEdit1")->createStandardContextMenu());
    QStringList entries;
    for (QAction* action : editing->actions()) {
        if (!action->isSeparator()) entries << action->text().section('\t', 0, 0);
    }
    EXPECT_EQ(entries, (QStringList{"復原", "重做", "剪下", "複製", "貼上", "刪除", "全選"}));

    Pick("spSkinCheckBox32");
    EXPECT_EQ(form.Control().GetLanguageIndex(), 0);
    EXPECT_EQ(CheckShown(false), built);
    for (const Expected& row : table) {
        EXPECT_EQ(CaptionText(*program[{row.Component, row.Kind}]), row.English) << row.Component.toStdString();
    }
    EXPECT_EQ(platform::IniFile(folder_ + "history.ini").ReadInteger("SYSTEM", "Language", -1), 2);

    // After any number of switches the group list holds the administrators first.
    Pick("spSkinCheckBox31");
    Pick("spSkinCheckBox32");
    auto* groups = Child<QComboBox>("spSkinComboBox2");
    ASSERT_EQ(groups->count(), 2);
    EXPECT_EQ(groups->itemText(0), "Administrators");
}

TEST_F(CaptionTest, ALanguageBoxActsOnlyOnItsPageAndAClickOnTheCheckedBoxClearsIt) {
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    EXPECT_EQ(form.Control().GetLanguageIndex(), 0);
    // Another page in front: the box changes, nothing else.
    form.ShowSheet("LoginSheet");
    Child<QCheckBox>("spSkinCheckBox31")->click();
    EXPECT_EQ(form.Control().GetLanguageIndex(), 0);
    EXPECT_EQ(platform::IniFile(folder_ + "history.ini").ReadInteger("SYSTEM", "Language", -1), -1);

    Pick("spSkinCheckBox31");  // already checked: cleared, nothing written
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox31")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox30")->isChecked());
    EXPECT_EQ(form.Control().GetLanguageIndex(), 0);

    Pick("spSkinCheckBox31");
    EXPECT_EQ(form.Control().GetLanguageIndex(), 1);
    EXPECT_EQ(Child<QLabel>("spSkinStdLabel5")->text(), "帳號:");
    // The earthquake label follows the alarm folder's presence in the new language.
    EXPECT_EQ(Child<QLabel>("spSkinLabel85")->text(), "未連線");
    Pick("spSkinCheckBox30");  // automatic, on a machine that is not Chinese
    EXPECT_EQ(form.Control().GetLanguageIndex(), 0);
    EXPECT_EQ(Child<QLabel>("spSkinLabel85")->text(), "Absence");
}

// A caption that shows a value keeps it when the language switches on its own page, and
// on a page that is not shown again.
TEST_F(CaptionTest, CaptionsThatShowAVolumeKeepItAcrossALanguageSwitch) {
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    form.ShowSheet("SysParameterSheet");
    Child<QSlider>("RzTrackBar1")->setValue(12);
    ASSERT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(12):");
    form.ShowSheet("DirectBroadcastDeviceSheet");
    Child<QSlider>("spSkinTrackBar4")->setValue(20);
    ASSERT_EQ(Child<QRadioButton>("spSkinRadioButton8")->text(), "Setting Vol.(20):");

    Pick("spSkinCheckBox31");
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "音量(12):");
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton8")->text(), "指定音量(20):");
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton10")->text(), "指定音量") << "no value shown yet: the caption alone";
    Pick("spSkinCheckBox32");
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(12):");
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton8")->text(), "Setting Vol.(20):");
}

}  // namespace
}  // namespace orvanta
