/*
 * Builds the editor's transport bar: a segmented speed selector, seven playback icon buttons, a
 * Split button and a position/duration label. Clicks on the buttons are relayed to the bar's
 * matching members, and set_speed, set_time and set_playing let the window mirror the player's
 * state back into it. The controls are laid out in one row when the width allows, else arrange
 * rebuilds the layout into two rows, and resizeEvent compares the width with one_row_width to
 * choose. The active speed button is marked by a dynamic "active" property for the style sheet,
 * and the play icon is redrawn from the button's palette whenever that palette or its style
 * changes.
 */
#include "widgets/transport_bar.h"

#include "widgets/svg_icon.h"
#include "widgets/transport_icons.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace vesk::editor {

namespace {

// The bar's side margins and the gap between its controls.
constexpr int kMarginX = 22;
// Also counted in one_row_width and two_row_width, so those stay in step with the layouts that use
// it.
constexpr int kSpacing = 6;

// Larger times (about 31 700 years) read as this value.
constexpr double kMaxShownSeconds = 1e12;

const QString kWhite = QStringLiteral("#ffffff");
const QString kGrey = QStringLiteral("#7d8590");
const QString kPurple = QStringLiteral("#a371f7");

// At least 40x22, and never so narrow that the style clips its label: a host
// application's theme (OBS's) may pad buttons more than the 40 pixels allow for. Only
// the label's room counts, not the style's preferred button width (Fusion asks 80).
class SpeedButton : public QPushButton
{
public:
    SpeedButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        // A push button's own policy never shrinks it below its preferred width.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override
    {
        // Polishing first makes sure style sheet padding is already applied when the insets are
        // measured.
        ensurePolished();
        QStyleOptionButton option;
        initStyleOption(&option);
        // What the style's frame and padding take off a button's width.
        option.rect = QRect(0, 0, 1000, std::max(22, height()));
        // Example: if the contents rect of a 1000 px button is 984 px wide, the insets are 16, and
        // a label 30 px wide asks for 46, which is raised to 40 only when smaller.
        const int insets =
            1000 - style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
        // A style reporting contents wider than the button would give negative insets; those count
        // as 0.
        const int label = fontMetrics().horizontalAdvance(text()) + std::max(0, insets);
        return QSize(std::max(40, label), 22);
    }
};

} // namespace

QString format_time(double seconds)
{
    // Rounded to hundredths first, so 59.999 reads 1:00.00 rather than 0:60.00.
    const double s = seconds > 0.0 ? std::min(seconds, kMaxShownSeconds) : 0.0; // NaN: 0
    // Example: 125.456 gives 12546 hundredths, so 2 minutes and 546, read as 2:05.46; minutes are
    // not padded, seconds and hundredths always have two digits.
    const long long hundredths = std::llround(s * 100.0);
    const long long minutes = hundredths / 6000;
    const long long rest = hundredths % 6000;
    const QChar zero = QLatin1Char('0');
    return QStringLiteral("%1:%2.%3")
        .arg(minutes)
        .arg(rest / 100, 2, 10, zero)
        .arg(rest % 100, 2, 10, zero);
}

QPushButton* make_icon_button(QWidget* parent, const char* svg, const QString& colour,
                              const QString& tooltip, const QString& object_name, int width,
                              int height, int icon_size)
{
    // The button belongs to parent through Qt's object tree; the caller keeps a plain pointer.
    auto* button = new QPushButton(parent);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(width, height);
    // The colour is passed to svg_icon as a string, and the icon is drawn once at icon_size, the
    // same size set as the icon size below.
    button->setIcon(svg_icon(svg, icon_size, colour));
    button->setIconSize(QSize(icon_size, icon_size));
    button->setToolTip(tooltip);
    return button;
}

QFrame* make_divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedWidth(1);
    return line;
}

TransportBar::TransportBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("transportBar"));
    build_ui();
}

void TransportBar::build_ui()
{
    // The bar's top-level layout; arrange empties and refills it whenever the bar switches between
    // one and two rows.
    row = new QHBoxLayout(this);
    row->setContentsMargins(kMarginX, 14, kMarginX, 14);
    row->setSpacing(kSpacing);

    speed_label = new QLabel(QStringLiteral("Speed"), this);
    speed_label->setObjectName(QStringLiteral("speedLabel"));

    auto* segment = new QFrame(this);
    speed_segment = segment;
    segment->setObjectName(QStringLiteral("speedSegment"));
    auto* segment_row = new QHBoxLayout(segment);
    segment_row->setContentsMargins(3, 3, 3, 3);
    segment_row->setSpacing(0);
    for (double v : {0.25, 0.5, 1.0, 2.0}) {
        // 'g' drops trailing zeros, giving labels such as "0.25x", "0.5x", "1x" and "2x".
        auto* button = new SpeedButton(QString::number(v, 'g', 6) + QLatin1Char('x'), segment);
        button->setObjectName(QStringLiteral("speedBtn"));
        button->setCursor(Qt::PointingHandCursor);
        // The button is marked active before the signal goes out, so a click shows its effect even
        // if nothing answers the signal.
        connect(button, &QPushButton::clicked, this, [this, v] {
            set_speed(v);
            Q_EMIT speed_changed(v);
        });
        segment_row->addWidget(button);
        // Speeds are keyed in thousandths (0.25 gives 250, 2.0 gives 2000); set_speed scales its
        // argument the same way to find the button.
        speed_buttons.insert(static_cast<int>(v * 1000), button);
    }
    // 1x is the speed marked active at start.
    set_speed(1.0);

    prev_frame_btn = make_icon_button(this, transport_icons::kPrevFrame, kGrey,
                                      QStringLiteral("Previous frame (,)"),
                                      QStringLiteral("frameBtn"), 34, 32, 18);
    prev_key_btn = make_icon_button(this, transport_icons::kPrevKeyframe, kPurple,
                                    QStringLiteral("Previous keyframe ([)"),
                                    QStringLiteral("keyBtn"), 34, 32, 18);
    mark_in_btn =
        make_icon_button(this, transport_icons::kMarkIn, kPurple, QStringLiteral("Mark in (i)"),
                         QStringLiteral("markInBtn"), 40, 36, 20);
    play_btn = make_icon_button(this, transport_icons::kPlay, kWhite,
                                QStringLiteral("Play / Pause (space)"),
                                QStringLiteral("primaryBtn"), 62, 44, 24);
    // The glow takes the palette's highlight colour at alpha 180 and is given to the button
    // through setGraphicsEffect.
    auto* glow = new QGraphicsDropShadowEffect(play_btn);
    glow->setBlurRadius(28);
    glow->setOffset(0, 0);
    QColor glow_colour = play_btn->palette().color(QPalette::Highlight);
    glow_colour.setAlpha(180);
    glow->setColor(glow_colour);
    play_btn->setGraphicsEffect(glow);
    // The play icon is drawn in the button's own text colour, so it stays visible on a
    // light and a dark palette and under a host's theme; it is redrawn when they change.
    show_play_icon();
    // The filter lets eventFilter redraw the play icon on palette and style changes of this
    // button.
    play_btn->installEventFilter(this);
    mark_out_btn =
        make_icon_button(this, transport_icons::kMarkOut, kPurple, QStringLiteral("Mark out (o)"),
                         QStringLiteral("markOutBtn"), 40, 36, 20);
    next_key_btn =
        make_icon_button(this, transport_icons::kNextKeyframe, kPurple,
                         QStringLiteral("Next keyframe (])"), QStringLiteral("keyBtn"), 34, 32, 18);
    next_frame_btn =
        make_icon_button(this, transport_icons::kNextFrame, kGrey, QStringLiteral("Next frame (.)"),
                         QStringLiteral("frameBtn"), 34, 32, 18);

    connect(prev_frame_btn, &QPushButton::clicked, this, &TransportBar::frame_back);
    connect(prev_key_btn, &QPushButton::clicked, this, &TransportBar::prev_keyframe);
    connect(mark_in_btn, &QPushButton::clicked, this, &TransportBar::mark_in);
    connect(play_btn, &QPushButton::clicked, this, &TransportBar::play_pause);
    connect(mark_out_btn, &QPushButton::clicked, this, &TransportBar::mark_out);
    connect(next_key_btn, &QPushButton::clicked, this, &TransportBar::next_keyframe);
    connect(next_frame_btn, &QPushButton::clicked, this, &TransportBar::frame_forward);
    // The divider appears only in the one-row layout; arrange hides it in the two-row one.
    divider = make_divider(this);

    split_btn = new QPushButton(QStringLiteral("Split"), this);
    split_btn->setObjectName(QStringLiteral("transportAdd"));
    split_btn->setCursor(Qt::PointingHandCursor);
    split_btn->setFixedHeight(34);
    split_btn->setMinimumWidth(80);
    split_btn->setToolTip(
        QStringLiteral("Split clip at playhead (same as right-click \u2192 Split @ scrub)"));
    connect(split_btn, &QPushButton::clicked, this, &TransportBar::add_segment);

    // Matches what set_time shows for a position and duration of 0.
    time_label = new QLabel(QStringLiteral("0:00.00 / 0:00.00"), this);
    time_label->setObjectName(QStringLiteral("timeDisplay"));
    // The bar starts with one row; the first resize switches to two rows if the width falls short.
    arrange(false);
}

void TransportBar::arrange(bool two)
{
    two_rows_ = two;
    // Only the layout items go (a nested layout with its own); the widgets stay the
    // bar's children.
    while (QLayoutItem* item = row->takeAt(0))
        delete item;
    // The playback buttons keep this left-to-right order in both layouts.
    const QList<QPushButton*> playback{prev_frame_btn, prev_key_btn, mark_in_btn, play_btn,
                                       mark_out_btn,   next_key_btn, next_frame_btn};
    if (!two) {
        row->addWidget(speed_label, 0);
        row->addWidget(speed_segment, 0);
        row->addStretch(1);
        for (QPushButton* b : playback)
            row->addWidget(b, 0);
        row->addSpacing(10);
        row->addWidget(divider, 0);
        row->addSpacing(10);
        row->addWidget(split_btn, 0);
        row->addStretch(1);
        // The stretches on both sides of the playback buttons keep them between the speed controls
        // and the time label.
        row->addWidget(time_label, 0);
        divider->show();
    } else {
        // Too narrow for one row (OBS's themes pad every button): the playback buttons
        // get a row of their own, so no label is cut short.
        auto* rows = new QVBoxLayout;
        rows->setSpacing(kSpacing);
        auto* top = new QHBoxLayout;
        top->setSpacing(kSpacing);
        top->addStretch(1);
        for (QPushButton* b : playback)
            top->addWidget(b, 0);
        top->addStretch(1);
        auto* bottom = new QHBoxLayout;
        bottom->setSpacing(kSpacing);
        bottom->addWidget(speed_label, 0);
        bottom->addWidget(speed_segment, 0);
        bottom->addStretch(1);
        bottom->addWidget(split_btn, 0);
        bottom->addWidget(time_label, 0);
        rows->addLayout(top);
        rows->addLayout(bottom);
        row->addLayout(rows);
        divider->hide();
    }
    // The bar's height changes with the number of rows, so its parent layout is told to read the
    // size hints again.
    updateGeometry();
}

namespace {

int min_width(const QWidget* w)
{
    // The larger of an explicit minimum and the hint, so split_btn counts as at least its 80 px
    // minimum width.
    return std::max(w->minimumWidth(), w->minimumSizeHint().width());
}

} // namespace

int TransportBar::one_row_width() const
{
    int w = 2 * kMarginX + min_width(speed_label) + min_width(speed_segment) +
            min_width(split_btn) + min_width(time_label) + 10 + 1 + 10;
    for (const QPushButton* b : {prev_frame_btn, prev_key_btn, mark_in_btn, play_btn,
                                 mark_out_btn, next_key_btn, next_frame_btn})
        w += min_width(b);
    return w + 14 * kSpacing; // the gaps between the row's 15 items
}

int TransportBar::two_row_width() const
{
    int playback = 6 * kSpacing;
    for (const QPushButton* b : {prev_frame_btn, prev_key_btn, mark_in_btn, play_btn,
                                 mark_out_btn, next_key_btn, next_frame_btn})
        playback += min_width(b);
    const int rest = min_width(speed_label) + min_width(speed_segment) + min_width(split_btn) +
                     min_width(time_label) + 4 * kSpacing;
    // In two rows the bar is as wide as its wider row plus both side margins.
    return 2 * kMarginX + std::max(playback, rest);
}

QSize TransportBar::minimumSizeHint() const
{
    // The two-row width is the narrowest the bar can get, so it is the width the bar reports as
    // its minimum.
    return QSize(two_row_width(), QWidget::minimumSizeHint().height());
}

void TransportBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Example: if one row needs 900 px, a width of 899 switches to two rows; the layout is rebuilt
    // only when that choice changes, not on every resize.
    const bool two = width() < one_row_width();
    if (two != two_rows_)
        arrange(two);
}

void TransportBar::set_time(double position, double duration)
{
    time_label->setText(
        QStringLiteral("%1 / %2").arg(format_time(position), format_time(duration)));
}

void TransportBar::set_playing(bool is_playing)
{
    playing = is_playing;
    show_play_icon();
}

QString TransportBar::play_icon_colour() const
{
    // The button's own text colour as a "#rrggbb" name, the form svg_icon takes for a colour.
    return play_btn->palette().color(QPalette::ButtonText).name();
}

void TransportBar::show_play_icon()
{
    play_btn->setIcon(svg_icon(playing ? transport_icons::kPause : transport_icons::kPlay, 24,
                               play_icon_colour()));
    play_btn->setIconSize(QSize(24, 24));
}

bool TransportBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == play_btn &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        show_play_icon();
    // The event still goes on to the button: the filter only adds the icon redraw.
    return QWidget::eventFilter(watched, event);
}

void TransportBar::set_speed(double speed)
{
    // NaN marks no button active.
    const bool known = !std::isnan(speed);
    // Clamping before the cast keeps huge and infinite speeds within int; a speed such as 0.3
    // gives 300, matches no key, and leaves every button inactive.
    const int key = known ? static_cast<int>(std::clamp(speed * 1000.0, -1e9, 1e9)) : 0;
    for (auto it = speed_buttons.constBegin(); it != speed_buttons.constEnd(); ++it) {
        QPushButton* button = it.value();
        button->setProperty("active", QVariant(known && it.key() == key));
        // Unpolishing and polishing again makes the style sheet apply rules that depend on the
        // changed "active" property.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

} // namespace vesk::editor
