// The editor window as a person uses it, on a real X server with real X input: the keys
// the transport's tooltips name, a clip dragged right after the press that selects it,
// the menus' mnemonics, and every label whole at 1280x800 and 1920x1080.
#include "model/paths.h"
#include "model/project.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/inspector_dock.h"
#include "widgets/project_bin_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "window/clip_editor_window.h"
#include "window/editor_settings_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

// Real keyboard and pointer input through the XTest extension.
struct RealInput
{
    Display* display = XOpenDisplay(nullptr);
    ~RealInput()
    {
        if (display)
            XCloseDisplay(display);
    }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
        QTest::qWait(60);
    }
    void move(QPoint p)
    {
        XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
};

// Every shown label, check box and push button below `root` whose text is narrower than
// its width allows, as "class 'text' width/needed".
QStringList cut_texts(QWidget* root)
{
    QStringList cut;
    auto check = [&](QWidget* w, const QString& text, int extra) {
        if (!w->isVisible() || text.isEmpty())
            return;
        const int needed = w->fontMetrics().horizontalAdvance(text) + extra;
        if (w->width() < needed)
            cut << QStringLiteral("%1 '%2' %3/%4")
                       .arg(QString::fromLatin1(w->metaObject()->className()), text)
                       .arg(w->width())
                       .arg(needed);
    };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->wordWrap() || l->textFormat() == Qt::RichText || l->text().contains('\n') ||
            l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        check(l, l->text(), 2 * l->margin());
    }
    for (QCheckBox* c : root->findChildren<QCheckBox*>())
        check(c, c->text(), 0);
    for (QPushButton* b : root->findChildren<QPushButton*>())
        check(b, QString(b->text()).remove(QLatin1Char('&')), 0);
    return cut;
}

// The mnemonic letter of a menu text ("&File" → 'f'), or 0.
QChar mnemonic(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toLower();
        }
    }
    return QChar();
}

// "menu: letter shared by A and B" for each clash among the actions of `actions`, and
// of every submenu below them.
void mnemonic_clashes(const QString& where, const QList<QAction*>& actions, QStringList* out)
{
    QHash<QChar, QString> seen;
    for (QAction* a : actions) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        const QChar m = mnemonic(a->text());
        if (!m.isNull()) {
            if (seen.contains(m))
                *out << QStringLiteral("%1: '%2' in %3 and %4").arg(where, m, seen[m], a->text());
            seen.insert(m, a->text());
        }
        if (a->menu())
            mnemonic_clashes(where + QLatin1String(" > ") + a->text(), a->menu()->actions(), out);
    }
}

} // namespace

class TestEditorUse : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip; // 1280x720, 4 s
    std::unique_ptr<ClipEditorWindow> window;

    ClipEditorWindow& open_window(QSize size)
    {
        window = std::make_unique<ClipEditorWindow>(to_path(clip), nullptr);
        window->resize(size);
        window->move(0, 0);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window was not exposed");
        window->activateWindow();
        QElapsedTimer t;
        t.start();
        while (!window->isActiveWindow() && t.elapsed() < 10000)
            QTest::qWait(20);
        return *window;
    }

    void save_screenshot(QWidget& w, const QString& name)
    {
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
        QVERIFY(shot.save(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/") + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("match one.mp4"));
        QVERIFY(make_test_clip(clip, 4.0, 1280, 720, 30.0, 30, 1));
    }

    void cleanup() { window.reset(); }

    // Each key does what its button does, window-wide, except in a focused text field
    // or spin box, which gets the key itself.
    void transport_keys_data()
    {
        QTest::addColumn<int>("keysym");
        QTest::addColumn<QString>("focus"); // "timeline", "button", "text", "spin"
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("fires");
        const struct
        {
            int sym;
            const char* name;
            const char* signal;
        } keys[] = {
            {XK_space, "space", SIGNAL(play_pause())},
            {XK_comma, "comma", SIGNAL(frame_back())},
            {XK_period, "period", SIGNAL(frame_forward())},
            {XK_i, "i", SIGNAL(mark_in())},
            {XK_o, "o", SIGNAL(mark_out())},
            {XK_bracketleft, "[", SIGNAL(prev_keyframe())},
            {XK_bracketright, "]", SIGNAL(next_keyframe())},
        };
        for (const auto& k : keys)
            QTest::addRow("%s on the timeline", k.name)
                << k.sym << "timeline" << QByteArray(k.signal) << true;
        QTest::newRow("space on the split button")
            << int(XK_space) << "button" << QByteArray(SIGNAL(play_pause())) << true;
        QTest::newRow("space in the text field")
            << int(XK_space) << "text" << QByteArray(SIGNAL(play_pause())) << false;
        QTest::newRow("i in the text field")
            << int(XK_i) << "text" << QByteArray(SIGNAL(mark_in())) << false;
        QTest::newRow("period in a spin box")
            << int(XK_period) << "spin" << QByteArray(SIGNAL(frame_forward())) << false;
        QTest::newRow("space in a spin box")
            << int(XK_space) << "spin" << QByteArray(SIGNAL(play_pause())) << false;
    }
    void transport_keys()
    {
        QFETCH(int, keysym);
        QFETCH(QString, focus);
        QFETCH(QByteArray, signal);
        QFETCH(bool, fires);
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        auto* inspector = w.findChild<InspectorDock*>();
        auto* transport = w.findChild<TransportBar*>();
        QLineEdit* text_field = nullptr;
        if (focus == QLatin1String("text")) {
            ProjectClip t;
            t.kind = ClipKindText;
            t.t_out = 3.0;
            t.text_overlay.text = "Hi";
            p->append_clip(t);
            inspector->on_clip_selected(p->clip_count() - 1);
            text_field = inspector->findChild<QLineEdit*>();
            QVERIFY(text_field);
            text_field->setFocus();
            text_field->setCursorPosition(2);
        } else if (focus == QLatin1String("spin")) {
            inspector->on_clip_selected(0);
            QSpinBox* spin = inspector->findChild<QSpinBox*>();
            QVERIFY(spin);
            spin->setFocus();
        } else if (focus == QLatin1String("button")) {
            QPushButton* split = nullptr;
            for (QPushButton* b : transport->findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Split"))
                    split = b;
            QVERIFY(split);
            split->setFocus();
        } else {
            w.findChild<TimelineWidget*>()->setFocus();
        }
        QTRY_VERIFY(QApplication::focusWidget());
        QSignalSpy spy(transport, signal.constData());
        const int steps = p->undo_stack.count();
        RealInput x;
        QVERIFY(x.display);
        x.key(static_cast<KeySym>(keysym));
        if (fires)
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        else
            QCOMPARE(spy.count(), 0);
        if (text_field && keysym == XK_space)
            QCOMPARE(text_field->text(), QStringLiteral("Hi "));
        if (text_field && keysym == XK_i)
            QCOMPARE(text_field->text(), QStringLiteral("Hii"));
        if (!fires)
            QCOMPARE(p->undo_stack.count(), steps);
    }

    // The press that selects a clip changes no dock's width, so the clip dropped lands
    // where the pointer puts it (within one pixel's time).
    void a_drag_after_a_fresh_selection_lands_under_the_pointer()
    {
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        find_action(w, QStringLiteral("Snap to keyframes"))->trigger(); // off
        Project* p = project_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        auto* inspector = w.findChild<InspectorDock*>();
        auto* bin = w.findChild<QDockWidget*>(QStringLiteral("projectBinDock"));
        timeline->selection.clear();
        Q_EMIT timeline->clip_selected(-1);
        QTest::qWait(200);
        const int inspector_width = inspector->width();
        const int bin_width = bin ? bin->width() : -1;
        const QPoint central = w.centralWidget()->mapTo(&w, QPoint(0, 0));

        const ProjectClip& c = p->clips[0];
        const QRect r = timeline->clip_rect(c);
        QVERIFY2(r.width() > 20, "the clip is not on screen");
        const QPoint press(r.left() + r.width() / 2, r.center().y());
        const double target = 9.0;
        const QPoint drop(timeline->time_to_x(target) + (press.x() - r.left()), press.y());
        QVERIFY2(drop.x() < timeline->viewport()->width() - 10, "the drop point is off screen");

        RealInput x;
        QVERIFY(x.display);
        x.move(timeline->viewport()->mapToGlobal(press));
        x.button(true);
        QTRY_VERIFY(timeline->selection.count(0) == 1);
        QTest::qWait(200); // the selection reaches the inspector and the layout
        for (int i = 1; i <= 12; ++i)
            x.move(timeline->viewport()->mapToGlobal(press + (drop - press) * i / 12));
        x.button(false);
        QTest::qWait(200);

        QCOMPARE(inspector->width(), inspector_width);
        if (bin)
            QCOMPARE(bin->width(), bin_width);
        QCOMPARE(w.centralWidget()->mapTo(&w, QPoint(0, 0)), central);
        const double pixel = 1.0 / timeline->zoom();
        QVERIFY2(std::abs(p->clips[0].timeline_start - target) <= pixel + 1e-9,
                 qPrintable(QStringLiteral("landed at %1 s, dropped at %2 s")
                                .arg(p->clips[0].timeline_start)
                                .arg(target)));

        // Deselecting moves nothing either.
        Q_EMIT timeline->clip_selected(-1);
        QTest::qWait(200);
        QCOMPARE(inspector->width(), inspector_width);
        QCOMPARE(w.centralWidget()->mapTo(&w, QPoint(0, 0)), central);
    }

    // Importing into an empty project takes the "Empty project" hint off the status line.
    void the_empty_project_hint_goes_with_the_first_clip()
    {
        ClipEditorWindow w(std::filesystem::path(), nullptr);
        w.show();
        QVERIFY(status_text(w).startsWith(QStringLiteral("Empty project")));
        auto* bin = w.findChild<ProjectBinDock*>();
        QVERIFY(bin);
        QVERIFY(bin->import_file(to_path(clip)));
        QTRY_VERIFY_WITH_TIMEOUT(project_of(w)->clip_count() == 1, 30000);
        QVERIFY2(!status_text(w).startsWith(QStringLiteral("Empty project")),
                 qPrintable(status_text(w)));
    }

    // The Editor Settings dialog fits a 1280x800 screen whole: no scrolling, every label
    // whole.
    void editor_settings_fit_800_pixels()
    {
        EditorSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(100);
        QVERIFY2(dialog.frameGeometry().height() <= 800 - 40,
                 qPrintable(QStringLiteral("%1 px high").arg(dialog.frameGeometry().height())));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY2(!scroll->verticalScrollBar()->isVisible(), "the dialog needs scrolling");
        const QStringList cut = cut_texts(&dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        save_screenshot(dialog, QStringLiteral("editor_settings.png"));
    }

    void mnemonics_are_unique_in_every_menu()
    {
        ClipEditorWindow w(std::filesystem::path(), nullptr);
        QStringList clashes;
        mnemonic_clashes(QStringLiteral("menu bar"), w.menuBar()->actions(), &clashes);
        for (QAction* a : w.menuBar()->actions()) {
            if (a->menu())
                mnemonic_clashes(a->text(), a->menu()->actions(), &clashes);
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
    }

    // Every label whole with each panel shown, at both window sizes; screenshots kept.
    void labels_whole_at_common_sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void labels_whole_at_common_sizes()
    {
        QFETCH(QSize, size);
        ClipEditorWindow& w = open_window(size);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        ProjectClip t;
        t.kind = ClipKindText;
        t.t_out = 3.0;
        t.text_overlay.text = "Title";
        p->append_clip(t);
        auto* inspector = w.findChild<InspectorDock*>();
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const struct
        {
            const char* name;
            std::function<void()> show;
        } panels[] = {
            {"placeholder", [&] { inspector->on_clip_selected(-1); }},
            {"video", [&] { inspector->on_clip_selected(0); }},
            {"text", [&] { inspector->on_clip_selected(1); }},
            {"track", [&] { inspector->on_track_selected(0); }},
        };
        for (const auto& panel : panels) {
            panel.show();
            QTest::qWait(300);
            const QStringList cut = cut_texts(&w);
            QVERIFY2(cut.isEmpty(), qPrintable(tag + QLatin1Char(' ') + QLatin1String(panel.name) +
                                               QLatin1String(": ") + cut.join(QStringLiteral("; "))));
            save_screenshot(w, QStringLiteral("editor_%1_%2.png").arg(tag, QLatin1String(panel.name)));
        }
    }
};

VESK_TEST_GUI_MAIN(TestEditorUse)
#include "test_editor_use.moc"
