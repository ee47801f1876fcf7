#include "orvanta/console/options_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "orvanta/control/run_time_control.h"

namespace orvanta {
namespace {

template <typename T>
T* Named(const char* name, QWidget* parent) {
    auto* widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}

}  // namespace

TSysParameterSheet::TSysParameterSheet(RunTimeControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    setObjectName("SysParameterSheet");

    auto* microphone = Named<QGroupBox>("spSkinGroupBox43", this);
    auto* microphoneLabel = Named<QLabel>("spSkinLabel80", microphone);
    spSkinComboBox21 = Named<QComboBox>("spSkinComboBox21", microphone);
    spSkinComboBox21->setMinimumContentsLength(24);
    microphoneLabel->setBuddy(spSkinComboBox21);
    auto* microphoneLayout = new QHBoxLayout(microphone);
    microphoneLayout->addWidget(microphoneLabel);
    microphoneLayout->addWidget(spSkinComboBox21, 1);

    auto* toolbar = Named<QGroupBox>("spSkinGroupBox45", this);
    auto* toolbarLayout = new QGridLayout(toolbar);
    for (int k = 1; k <= 10; ++k) {
        const QString name = "spSkinCheckBox" + QString::number(17 + k);
        auto* box = new QCheckBox(toolbar);
        box->setObjectName(name);
        box->setChecked(true);
        toolbarLayout->addWidget(box, (k - 1) / 2, (k - 1) % 2);
        toolbarBoxes_[static_cast<std::size_t>(k - 1)] = box;
        connect(box, &QCheckBox::clicked, this, [this, k] { ToolbarBoxClick(k); });
    }

    auto* language = Named<QGroupBox>("spSkinGroupBox48", this);
    auto* languageLayout = new QVBoxLayout(language);
    for (int stored = 0; stored < 3; ++stored) {
        auto* box = new QCheckBox(language);
        box->setObjectName("spSkinCheckBox" + QString::number(30 + stored));
        languageLayout->addWidget(box);
        languageBoxes_[static_cast<std::size_t>(stored)] = box;
        connect(box, &QCheckBox::clicked, this, [this, stored] { LanguageBoxClick(stored); });
    }
    languageBoxes_[0]->setChecked(true);

    spSkinCheckBox33 = Named<QCheckBox>("spSkinCheckBox33", this);
    connect(spSkinCheckBox33, &QCheckBox::clicked, this, &TSysParameterSheet::spSkinCheckBox33Click);
    connect(spSkinComboBox21, &QComboBox::activated, this, &TSysParameterSheet::spSkinComboBox21Change);

    auto* right = new QVBoxLayout;
    right->addWidget(language);
    right->addWidget(spSkinCheckBox33);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addWidget(toolbar, 1);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(microphone);
    layout->addLayout(columns);
    layout->addStretch();
}

bool TSysParameterSheet::IsActivePage() const {
    const auto* pages = qobject_cast<const QStackedWidget*>(parentWidget());
    return pages != nullptr && pages->currentWidget() == this;
}

void TSysParameterSheet::SysParameterSheetShow() {
    const QSignalBlocker quiet(spSkinComboBox21);
    spSkinComboBox21->clear();
    for (const std::string& device : control_.GetCaptureDeviceNames()) {
        spSkinComboBox21->addItem(QString::fromStdString(device));
    }
    const QString current = QString::fromStdString(control_.GetDefaultMicrophoneSource());
    spSkinComboBox21->setCurrentIndex(spSkinComboBox21->findText(current));
}

void TSysParameterSheet::spSkinComboBox21Change() {
    control_.SetDefaultMicrophoneSource(spSkinComboBox21->currentText().toStdString());
}

void TSysParameterSheet::ToolbarBoxClick(int k) {
    const bool shown = ToolbarBox(k)->isChecked();
    control_.SetToolbarButtonShown(k, shown);
    emit ToolbarButtonChanged(k, shown);
}

void TSysParameterSheet::LanguageBoxClick(int stored) {
    QCheckBox* box = LanguageBox(stored);
    if (box->isChecked()) {
        // One group: the other two are cleared (their handlers then do nothing).
        for (QCheckBox* other : languageBoxes_) {
            if (other != box) other->setChecked(false);
        }
    }
    if (!IsActivePage() || !box->isChecked()) return;
    control_.SelectLanguage(stored);
    emit LanguageChanged();
}

void TSysParameterSheet::spSkinCheckBox33Click() { control_.SetLogSwitch(spSkinCheckBox33->isChecked()); }

void TSysParameterSheet::LoadStoredOptions() {
    const platform::IniFile history = HistoryFile(control_.GetDatabase().ProgramFolder());
    if (!history.Exists()) return;
    for (int k = 1; k <= 10; ++k) {
        ToolbarBox(k)->setChecked(history.ReadBool("Toolbar", "Button" + std::to_string(k), true));
        ToolbarBoxClick(k);
    }
    spSkinCheckBox33->setChecked(history.ReadBool("SYSTEM", "Log", false));
    spSkinCheckBox33Click();
    const std::int32_t language = history.ReadInteger("SYSTEM", "Language", 0);
    if (language >= 0 && language <= 2) {
        LanguageBox(language)->setChecked(true);
        LanguageBoxClick(language);
    }
}

}  // namespace orvanta
