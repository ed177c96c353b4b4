#include "widgets/inspector_dock.h"

#include "model/project.h"
#include "widgets/inspector_helpers.h"
#include "widgets/no_wheel_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace vesk::editor {

namespace {

// The panel scrolls vertically only, so the area asks for the width its panel needs:
// QScrollArea keeps the size hint of the panel it was first given (the placeholder),
// and the dock would stay that narrow and cut every later panel at its right edge.
class PanelScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override
    {
        return with_panel_width(QScrollArea::minimumSizeHint(), &QWidget::minimumSizeHint);
    }
    QSize sizeHint() const override
    {
        return with_panel_width(QScrollArea::sizeHint(), &QWidget::sizeHint);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A rebuilt panel changes the width the dock must give.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QSize with_panel_width(QSize hint, QSize (QWidget::*panel_hint)() const) const
    {
        if (QWidget* panel = widget()) {
            const int bar = verticalScrollBar()->sizeHint().width();
            hint.setWidth((panel->*panel_hint)().width() + 2 * frameWidth() + bar);
        }
        return hint;
    }
};

} // namespace

InspectorDock::InspectorDock(QWidget* parent) : QDockWidget(QStringLiteral("Inspector"), parent)
{
    setObjectName(QStringLiteral("inspectorDock"));
    container = new QWidget(this);
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* scroll = new PanelScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(container);
    setWidget(scroll);

    show_placeholder();
}

InspectorDock::~InspectorDock()
{
    time_provider = nullptr;
}

void InspectorDock::set_project(Project* p)
{
    project = p;
    if (project)
        connect(project, &Project::changed, this, &InspectorDock::check_panel_target);
}

void InspectorDock::on_clip_selected(int index)
{
    clip_idx = index;
    track_idx = -1;
    if (project && project->valid_clip(clip_idx)) {
        if (project->clips[static_cast<size_t>(clip_idx)].kind == ClipKindText)
            rebuild_for_text(clip_idx);
        else
            rebuild_for_video(clip_idx);
    } else {
        show_placeholder();
    }
}

void InspectorDock::on_track_selected(int index)
{
    clip_idx = -1;
    track_idx = index;
    if (project && project->valid_track(track_idx))
        rebuild_for_track(track_idx);
    else
        show_placeholder();
}

void InspectorDock::clear_panel(QBoxLayout* box)
{
    // A new panel invalidates every handler of the old one, whose widgets may still
    // signal (a focused spin box finishes editing when it goes) until they are deleted.
    ++panel_serial;
    while (box->count() > 0) {
        QLayoutItem* item = box->takeAt(0);
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

void InspectorDock::show_placeholder()
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    auto* label = new QLabel(QStringLiteral("Select a clip to edit its properties."), container);
    label->setStyleSheet(QStringLiteral("color:#7d8590;"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
}

bool InspectorDock::begin_clip_panel(int index)
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    if (!project || !project->valid_clip(index))
        return false;
    const ProjectClip& clip = project->clips[static_cast<size_t>(index)];
    built_clip_count = project->clip_count();
    built_kind = clip.kind;
    built_source = clip.source;
    return true;
}

bool InspectorDock::begin_track_panel(int index)
{
    clear_panel(layout);
    built_clip_count = -1;
    built_track_count = -1;
    if (!project || !project->valid_track(index))
        return false;
    built_track_count = project->track_count();
    return true;
}

void InspectorDock::check_panel_target()
{
    if (!project)
        return;
    if (clip_idx >= 0 && built_clip_count >= 0) {
        const bool same = project->clip_count() == built_clip_count &&
                          project->valid_clip(clip_idx) &&
                          project->clips[static_cast<size_t>(clip_idx)].kind == built_kind &&
                          project->clips[static_cast<size_t>(clip_idx)].source == built_source;
        if (!same) {
            clip_idx = -1;
            show_placeholder();
        }
    } else if (track_idx >= 0 && built_track_count >= 0) {
        if (project->track_count() != built_track_count) {
            track_idx = -1;
            show_placeholder();
        }
    }
}

const ProjectClip* InspectorDock::panel_clip(int serial, int index) const
{
    if (!panel_live(serial) || !project || !project->valid_clip(index))
        return nullptr;
    return &project->clips[static_cast<size_t>(index)];
}

const Track* InspectorDock::panel_track(int serial, int index) const
{
    if (!panel_live(serial) || !project || !project->valid_track(index))
        return nullptr;
    return &project->tracks[static_cast<size_t>(index)];
}

double InspectorDock::local_time(const ProjectClip& clip) const
{
    return editor::local_time(time_provider, clip.timeline_start);
}

void InspectorDock::apply_clip_edit(int index, const std::function<void(ProjectClip&)>& mutate,
                                    const QString& label)
{
    if (!project || !project->valid_clip(index))
        return;
    ProjectClip copy = project->clips[static_cast<size_t>(index)];
    mutate(copy);
    project->replace_clip(index, std::move(copy), label);
}

void InspectorDock::apply_track_edit(int index, const std::function<void(Track&)>& mutate,
                                     const QString& label)
{
    if (!project || !project->valid_track(index))
        return;
    Track copy = project->tracks[static_cast<size_t>(index)];
    mutate(copy);
    project->replace_track(index, std::move(copy), label);
}

QWidget* InspectorDock::add_slider_row(QWidget* parent, const QString& caption, int min, int max,
                                       int value, std::function<void(int)> on_change,
                                       std::function<void(int)> on_commit,
                                       std::function<void(int)> on_keyframe)
{
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, row);
    box->addWidget(label);

    auto* slider = new NoWheelSlider(Qt::Horizontal, row);
    slider->setRange(min, max);
    slider->setValue(value);
    auto* spin = new NoWheelSpinBox(row);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setFixedWidth(60);
    spin->setFocusPolicy(Qt::StrongFocus);

    QObject::connect(slider, &QSlider::valueChanged, row, [spin, on_change](int v) {
        {
            const QSignalBlocker block(spin);
            spin->setValue(v);
        }
        if (on_change)
            on_change(v);
    });
    QObject::connect(slider, &QSlider::sliderReleased, row, [slider, on_commit] {
        if (on_commit)
            on_commit(slider->value());
    });
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), row,
                     [slider, on_change](int v) {
                         {
                             const QSignalBlocker block(slider);
                             slider->setValue(v);
                         }
                         if (on_change)
                             on_change(v);
                     });
    QObject::connect(spin, &QSpinBox::editingFinished, row, [spin, on_commit] {
        if (on_commit)
            on_commit(spin->value());
    });
    box->addWidget(slider, 1);
    box->addWidget(spin, 0);

    if (on_keyframe) {
        auto* key = new QPushButton(QStringLiteral("K"), row);
        key->setFixedWidth(24);
        key->setToolTip(
            QStringLiteral("Add keyframe at current scrub position for this parameter"));
        QObject::connect(key, &QPushButton::clicked, row,
                         [slider, on_keyframe] { on_keyframe(slider->value()); });
        box->addWidget(key);
    }
    return row;
}

} // namespace vesk::editor
