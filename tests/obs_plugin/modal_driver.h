#pragma once
// Answers modal dialogs in order: each step gets the next new modal widget (message
// box, input dialog, file dialog) that QApplication reports, does what a person would,
// and records what the widget showed.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

namespace vesk::test {

class ModalDriver : public QObject
{
public:
    using Step = std::function<void(QWidget*)>;

    ModalDriver()
    {
        timer_.setInterval(15);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    void then(Step step) { steps_.push_back(std::move(step)); }

    // A message box: records "title|text" and presses `button`.
    void box(QMessageBox::StandardButton button = QMessageBox::Ok)
    {
        then([this, button](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            seen << (b ? b->windowTitle() + QLatin1Char('|') + b->text()
                       : QStringLiteral("<not a box>"));
            if (b) {
                box_formats << b->textFormat();
                b->button(button)->click();
            }
        });
    }
    // A text input: records its title, enters `text` and accepts (or cancels).
    void input(const QString& text, bool accept = true)
    {
        then([this, text, accept](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            seen << (d ? d->windowTitle() + QLatin1Char('|') + d->textValue()
                       : QStringLiteral("<not input>"));
            if (!d)
                return;
            d->setTextValue(text);
            accept ? d->accept() : d->reject();
        });
    }
    // A file dialog: records its title, picks `path` (cancels when empty).
    void file(const QString& path)
    {
        then([this, path](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            seen << (d ? d->windowTitle() : QStringLiteral("<not a file dialog>"));
            if (!d)
                return;
            if (path.isEmpty()) {
                d->reject();
                return;
            }
            // Typed into the file name field, as a person would (selectFile() leaves a
            // focused field alone), and repeated until the dialog closes, since it may
            // still be listing the folder.
            auto* retry = new QTimer(d);
            QObject::connect(retry, &QTimer::timeout, d, [d, path] {
                if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                else
                    d->selectFile(path);
                static_cast<QDialog*>(d)->accept(); // as the dialog's own Open button does
            });
            retry->start(50);
        });
    }

    bool done() const { return steps_.empty(); }
    QStringList seen;
    QList<Qt::TextFormat> box_formats; // of each message box answered

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_ || steps_.empty() || !w->isVisible())
            return;
        // Act only on the second sighting: a dialog that is answered while its exec()
        // is still being entered (show() may process events) would never return.
        if (w != candidate_) {
            candidate_ = w;
            return;
        }
        last_ = w;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(w);
    }

    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> last_;
    QPointer<QWidget> candidate_;
};

} // namespace vesk::test
