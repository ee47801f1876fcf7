// Shared by the console's window tests: the application under the offscreen platform,
// message boxes that the test answers, and a main window over a program folder with a
// shipped "Config.a".
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <optional>

#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/store/schema_upgrades.h"

namespace orvanta::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "console_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class FakeBoxes final : public MessageBoxes {
public:
    void Show(QWidget*, MessageKind kind, const QString& text) override {
        shown.push_back({kind, text.toStdString()});
        if (onShow) onShow();
    }
    // Runs while a box is open (before the operator's OK).
    std::function<void()> onShow;
    bool OkCancel(QWidget*, const QString& text, const QString& caption) override {
        questions.push_back(text.toStdString() + "|" + caption.toStdString());
        return answer;
    }
    std::vector<test::FakeHost::Message> shown;
    std::vector<std::string> questions;
    bool YesNo(QWidget*, const QString& text) override {
        questions.push_back(text.toStdString());
        return answer;
    }
    QString PickFolder(QWidget*, const QString& title, const QString& start) override {
        questions.push_back(title.toStdString());
        folderStart = start;
        return folder;
    }
    std::optional<QString> InputText(QWidget*, const QString& caption, const QString& prompt,
                                     const QString& text) override {
        questions.push_back(caption.toStdString() + "|" + prompt.toStdString() + "|" + text.toStdString());
        return input;
    }
    QString PickFile(QWidget*, const QString& filters, const QString& folder) override {
        questions.push_back(filters.toStdString());
        fileStart = folder;
        return file;
    }
    QString PickSaveFile(QWidget*, const QString& title, const QString& filters, const QString& suffix,
                         const QString& proposed) override {
        questions.push_back(title.toStdString() + "|" + filters.toStdString() + "|" + suffix.toStdString() + "|" +
                            proposed.toStdString());
        return saveFile;
    }
    // The last message's text ("" when none was shown).
    std::string Last() const { return shown.empty() ? std::string() : shown.back().Text; }
    bool answer = true;
    QString folder;                 // empty: cancelled
    QString folderStart;            // where the last folder picker opened
    std::optional<QString> input;   // nothing: cancelled
    QString file;                   // empty: cancelled
    QString fileStart;              // where the last file picker opened
    QString saveFile;               // empty: cancelled
};

class MainFormTest : public test::ControlTest {
protected:
    void SetUp() override {
        App();
        test::ControlTest::SetUp();
        ConfigDatabase database(folder_);
        ASSERT_TRUE(RunSchemaUpgrades(database));
    }
    void TearDown() override {
        form_.reset();
        test::ControlTest::TearDown();
    }
    TMainForm& Form() {
        form_ = std::make_unique<TMainForm>(Options(), boxes_);
        return *form_;
    }
    template <typename T>
    T* Child(const char* name) {
        T* child = form_->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // A main window whose start-up ran to its end.
    TMainForm& Created() {
        TMainForm& form = Form();
        EXPECT_EQ(form.FormCreate({}), CreationEnd::Completed);
        return form;
    }
    // The same with the administrator logged in.
    TMainForm& LoggedIn() {
        TMainForm& form = Created();
        Login("admin", "secret");
        return form;
    }
    void Type(const char* edit, const QString& text) { Child<QLineEdit>(edit)->setText(text); }
    void Press(const char* button) { Child<QPushButton>(button)->click(); }
    QWidget* CurrentPage() { return Child<QStackedWidget>("spSkinPageControl1")->currentWidget(); }
    void Login(const char* user, const char* password) {
        Child<QLineEdit>("spSkinEdit1")->setText(user);
        Child<QLineEdit>("spSkinPasswordEdit1")->setText(password);
        Child<QPushButton>("spSkinButton4")->click();
    }

    FakeBoxes boxes_;
    std::unique_ptr<TMainForm> form_;
};

// A double click on a widget, as the operator's mouse gives it.
inline void DoubleClick(QWidget* widget) {
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &click);
}

}  // namespace orvanta::test
