// Ctrl+Z and Ctrl+Shift+Z as a person presses them, on a real X server with real X
// input: once a field's value is committed (Return in a spin box, a text field or on a
// slider, in the inspector and in the mixer), they undo and redo it in the project, as
// Edit > Undo and Redo do; while typing in a field is not committed yet, the field keeps
// them for its own text.
#include "model/paths.h"
#include "model/project.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/audio_mixer_dock.h"
#include "widgets/inspector_dock.h"
#include "window/clip_editor_window.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

// X11 last: its macros (None, Bool) clash with Qt's names.
#include "tests/window/real_input.h"

#include <functional>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// The spin box or slider of the inspector's row with this caption.
template <class Control> Control* row_control(InspectorDock* inspector, const QString& caption)
{
    for (QLabel* l : inspector->findChildren<QLabel*>()) {
        if (l->text() == caption && l->parentWidget())
            return l->parentWidget()->findChild<Control*>();
    }
    return nullptr;
}

// What a field shows: a spin box's or line edit's text, a slider's value.
QString shown(QWidget* field)
{
    if (auto* spin = qobject_cast<QSpinBox*>(field))
        return QString::number(spin->value());
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        return edit->text();
    if (auto* slider = qobject_cast<QSlider*>(field))
        return QString::number(slider->value());
    return QStringLiteral("?");
}

} // namespace

class TestEditorUndoKeys : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip; // 320x240, 2 s, with sound
    std::unique_ptr<ClipEditorWindow> window;

    ClipEditorWindow& open_window()
    {
        window = std::make_unique<ClipEditorWindow>(to_path(clip), nullptr);
        show_active(*window, QSize(1280, 800));
        return *window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("round two.mp4"));
        QVERIFY(make_test_clip(clip, 2.0, 320, 240, 30.0, 30, 1));
    }

    void cleanup() { window.reset(); }

    void undo_keys_after_a_committed_field_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("typed"); // replaces the field's text; "" for a slider
        QTest::addColumn<int>("steps");        // arrow presses on a slider
        QTest::addColumn<QString>("before");   // the model's value, as the field shows it
        QTest::addColumn<QString>("committed");
        QTest::newRow("inspector spin box") << "font size spin" << QByteArray("120") << 0 << "48"
                                            << "120";
        QTest::newRow("inspector text field") << "text" << QByteArray("gg") << 0 << "Hi"
                                              << "gg";
        QTest::newRow("inspector slider") << "font size slider" << QByteArray() << 3 << "48"
                                          << "51";
        QTest::newRow("track name") << "track name" << QByteArray("voice") << 0 << "A1"
                                    << "voice";
        QTest::newRow("mixer spin box") << "mixer spin" << QByteArray("80") << 0 << "100"
                                        << "80";
        QTest::newRow("mixer slider") << "mixer slider" << QByteArray() << 5 << "100"
                                      << "105";
    }
    void undo_keys_after_a_committed_field()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, typed);
        QFETCH(int, steps);
        QFETCH(QString, before);
        QFETCH(QString, committed);
        ClipEditorWindow& w = open_window();
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = w.findChild<Project*>();
        auto* inspector = w.findChild<InspectorDock*>();
        auto* mixer = w.findChild<AudioMixerDock*>();
        ProjectClip title;
        title.kind = ClipKindText;
        title.t_out = 2.0;
        title.text_overlay.text = "Hi";
        p->add_clip(title, QStringLiteral("Add Text"));
        const int text_clip = p->clip_count() - 1;
        const int audio_track = 1;
        QCOMPARE(QString::fromStdString(p->tracks[audio_track].name), QStringLiteral("A1"));

        // The field, and the model value it stands for as the field shows it. Each panel
        // is found once the one before it is gone.
        std::function<QString()> model;
        QWidget* target = nullptr;
        const auto overlay = [p, text_clip]() -> const ClipTextOverlay& {
            return p->clips[size_t(text_clip)].text_overlay;
        };
        if (field.startsWith(QLatin1String("font size")) || field == QLatin1String("text")) {
            inspector->on_clip_selected(text_clip);
            QTest::qWait(200);
            if (field == QLatin1String("text")) {
                target = inspector->findChild<QLineEdit*>();
                model = [overlay] { return QString::fromStdString(overlay().text); };
            } else {
                if (field.endsWith(QLatin1String("spin")))
                    target = row_control<QSpinBox>(inspector, QStringLiteral("Font size"));
                else
                    target = row_control<QSlider>(inspector, QStringLiteral("Font size"));
                model = [overlay] { return QString::number(overlay().font_size); };
            }
        } else if (field == QLatin1String("track name")) {
            inspector->on_track_selected(audio_track);
            QTest::qWait(200);
            target = inspector->findChild<QLineEdit*>();
            model = [p] { return QString::fromStdString(p->tracks[audio_track].name); };
        } else {
            find_action(w, QStringLiteral("Audio Mixer"))->trigger();
            QTRY_VERIFY(mixer->isVisible());
            QTest::qWait(200);
            if (field.endsWith(QLatin1String("spin")))
                target = mixer->findChild<QSpinBox*>();
            else
                target = mixer->findChild<QSlider*>();
            model = [p] { return QString::number(p->tracks[audio_track].volume_pct); };
        }
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QCOMPARE(model(), before);
        QCOMPARE(shown(target), before);

        RealInput x;
        QVERIFY(x.display);
        const int start = p->undo_stack.index();
        const KeySym step = qobject_cast<QSlider*>(target) &&
                                    static_cast<QSlider*>(target)->orientation() == Qt::Vertical
                                ? XK_Up
                                : XK_Right;
        if (typed.isEmpty()) {
            for (int i = 0; i < steps; ++i)
                x.key(step);
        } else {
            x.key(XK_a, {XK_Control_L});
            x.type(typed.constData());
        }
        x.key(XK_Return);
        QTRY_COMPARE(model(), committed);
        QCOMPARE(p->undo_stack.index(), start + 1);

        // Still in the field: Ctrl+Z undoes the commit, and the field shows the value
        // the project holds again; Ctrl+Shift+Z redoes it.
        QCOMPARE(QApplication::focusWidget(), target);
        x.key(XK_z, {XK_Control_L});
        QTRY_COMPARE_WITH_TIMEOUT(model(), before, 5000);
        QCOMPARE(p->undo_stack.index(), start);
        QCOMPARE(shown(target), before);
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        w.screen()->grabWindow(w.winId()).save(
            QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/undo_keys_%1.png")
                .arg(QString(field).replace(' ', '_')));
        x.key(XK_z, {XK_Control_L, XK_Shift_L});
        QTRY_COMPARE_WITH_TIMEOUT(model(), committed, 5000);
        QCOMPARE(p->undo_stack.index(), start + 1);
        QCOMPARE(shown(target), committed);

        // Typing that is not committed yet keeps the keys: Ctrl+Z takes back the typing
        // in the field and leaves the project alone.
        if (!typed.isEmpty()) {
            x.key(XK_a, {XK_Control_L});
            x.type("9");
            QCOMPARE(shown(target), QStringLiteral("9"));
            x.key(XK_z, {XK_Control_L});
            QTRY_COMPARE_WITH_TIMEOUT(shown(target), committed, 5000);
            QCOMPARE(model(), committed);
            QCOMPARE(p->undo_stack.index(), start + 1);
        }
    }
};

VESK_TEST_GUI_MAIN(TestEditorUndoKeys)
#include "test_editor_undo_keys.moc"
