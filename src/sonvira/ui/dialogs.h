// The confirm dialog (the exit question) and the About dialog, each answering by itself
// after ten seconds: the countdown shows behind the No (or OK) caption.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace sonvira::ui {

class ConfirmDialog final : public QDialog {
    Q_OBJECT
public:
    // `key`: the text key of section "MsgBox" ("ConfirmExit").
    ConfirmDialog(QWidget* parent, const std::string& languageFile, const char* key);
    // One second of the countdown (the dialog timer calls it).
    void Tick();
    int Countdown() const { return countdown_; }

private:
    QString noCaption_;
    QPushButton* no_;
    QTimer* timer_;
    int countdown_ = 10;
};

class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    // Its title, notice and button from section "AboutBox" of the language file.
    AboutDialog(QWidget* parent, const std::string& languageFile, const QString& aboutText);
    void Tick();

private:
    QString okCaption_;
    QPushButton* ok_;
    QTimer* timer_;
    int countdown_ = 10;
};

// "Sonvira Music Server, v<version>".
QString about_text();

}  // namespace sonvira::ui
