// The console's message boxes behind a small interface, so tests answer them without a
// modal loop.
#pragma once

#include <QString>

#include "orvanta/control/console_host.h"

class QWidget;

namespace orvanta {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A message with one OK button (Plain: no icon).
    virtual void Show(QWidget* parent, MessageKind kind, const QString& text) = 0;
    // OK and Cancel, Cancel the default, the stop icon; true for OK.
    virtual bool OkCancel(QWidget* parent, const QString& text, const QString& caption) = 0;
};

// The real boxes (QMessageBox, modal).
class QtMessageBoxes final : public MessageBoxes {
public:
    void Show(QWidget* parent, MessageKind kind, const QString& text) override;
    bool OkCancel(QWidget* parent, const QString& text, const QString& caption) override;
};

}  // namespace orvanta
