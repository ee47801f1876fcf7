/*
 * Builds two small dialogs that answer themselves when nobody clicks: the confirmation with
 * reject, the About box with accept. Both start a one-second timer in the constructor, so the
 * count runs from construction and not from the moment the dialog is shown. While the count is
 * above zero a tick writes it behind the button's caption; the tick after that stops the timer and
 * closes the dialog. The button handlers stop the timer before they close, so that no later tick
 * answers a second time.
 */
#include "sonvira/ui/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "sonvira/engine/base/text.h"
#include "sonvira/ui/ui_common.h"

namespace sonvira::ui {

ConfirmDialog::ConfirmDialog(QWidget* parent, const std::string& languageFile, const char* key)
    : QDialog(parent), timer_(new QTimer(this)) {
    setObjectName("MsgBox");
    Texts texts(languageFile, "MsgBox");
    setWindowTitle(texts.Get("Confirm", u"Confirm"));
    auto* text = new QLabel(texts.Get(key, u"Exit the program?"), this);
    text->setObjectName("Text221");
    text->setWordWrap(true);
    auto* yes = new QPushButton(texts.Control("Yes", u"Yes"), this);
    yes->setObjectName("Yes");
    // The caption is kept without a number, because Tick builds the button text from it afresh;
    // adding to the current text would pile up the numbers.
    noCaption_ = texts.Control("No", u"No");
    no_ = new QPushButton(noCaption_, this);
    no_->setObjectName("No");
    // Makes No the default button, the same answer that the countdown ends with.
    no_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    connect(yes, &QPushButton::clicked, this, [this] {
        timer_->stop();
        accept();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        timer_->stop();
        reject();
    });
    timer_->setObjectName("Timer222");
    connect(timer_, &QTimer::timeout, this, &ConfirmDialog::Tick);
    timer_->start(1000);
}

// The first tick shows (10) and leaves 9, the tenth shows (1) and leaves 0, and the eleventh
// rejects. Until the first tick the button has its plain caption.
void ConfirmDialog::Tick() {
    if (countdown_ != 0) {
        no_->setText(QString("%1 (%2)").arg(noCaption_).arg(countdown_));
        --countdown_;
        return;
    }
    timer_->stop();
    reject();
}

QString about_text() { return QString("Sonvira Music Server, v%1").arg(ToQ(program_version_text())); }

AboutDialog::AboutDialog(QWidget* parent, const std::string& languageFile, const QString& aboutText)
    : QDialog(parent), timer_(new QTimer(this)) {
    setObjectName("About");
    Texts texts(languageFile, "AboutBox");
    setWindowTitle(texts.Get("About", u"About"));
    auto* text = new QLabel(aboutText, this);
    text->setObjectName("Text231");
    auto* notice = new QLabel(texts.Get("Notice", u"A music and audio server for IP speakers."), this);
    notice->setObjectName("Text232");
    okCaption_ = texts.Control("OK", u"OK");
    ok_ = new QPushButton(okCaption_, this);
    ok_->setObjectName("OK");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(notice);
    layout->addWidget(ok_, 0, Qt::AlignRight);
    connect(ok_, &QPushButton::clicked, this, [this] {
        timer_->stop();
        accept();
    });
    timer_->setObjectName("Timer4004");
    connect(timer_, &QTimer::timeout, this, &AboutDialog::Tick);
    timer_->start(1000);
}

// Counts like ConfirmDialog::Tick but ends with accept, as OK is the one button here.
void AboutDialog::Tick() {
    if (countdown_ != 0) {
        ok_->setText(QString("%1 (%2)").arg(okCaption_).arg(countdown_));
        --countdown_;
        return;
    }
    timer_->stop();
    accept();
}

}  // namespace sonvira::ui
