// TCompanyInformation: the start-up countdown. Shown modally during the main window's
// creation when the command line names a delay; it counts the seconds down once a
// second and posts the run-time start when the count has passed 0 or at once on Enter;
// Exit ends the program instead.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace orvanta {

class TCompanyInformation final : public QDialog {
    Q_OBJECT

public:
    explicit TCompanyInformation(QWidget* owner);

    // Set by the creator before the window is shown.
    std::int64_t Count = 0;
    std::string Version;
    // What Enter and the end of the count do, and what Exit does.
    std::function<void()> PostRuntimeStart;
    std::function<void()> Terminate;

    bool ExitPressed() const { return exitPressed_; }

    // The handlers (window thread).
    void FormShow();
    void Timer1Timer();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowCount();

    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Panel2;
    QTimer* Timer1;
    bool exitPressed_ = false;
};

}  // namespace orvanta
