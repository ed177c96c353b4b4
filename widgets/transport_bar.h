#pragma once
// The strip of playback controls under the preview: speed selector, frame and keyframe
// steps, mark in and out, play / pause, "Split" and the time display. Its buttons only
// emit signals; the bar handles no keys (the window binds the keys its tooltips name).

#include <QHash>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;

namespace vesk::editor {

// "M:SS.hh": minutes (not split into hours) and seconds rounded to hundredths, in every
// locale. Negative and non-finite times read 0:00.00.
QString format_time(double seconds);

// A text-less button with an svg_icon of `icon_size`, the pointing-hand cursor, a fixed
// size, an object name and a tooltip.
QPushButton* make_icon_button(QWidget* parent, const char* svg, const QString& colour,
                              const QString& tooltip, const QString& object_name, int width,
                              int height, int icon_size);
// A one-pixel vertical line, object name "divider".
QFrame* make_divider(QWidget* parent);

class TransportBar : public QWidget
{
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);

    // Shows "position / duration".
    void set_time(double position, double duration);
    // The play button shows pause while playing, play otherwise.
    void set_playing(bool playing);
    // Marks the speed button of `speed` with the dynamic property "active" and
    // re-polishes the speed buttons so style sheets keyed on it apply at once.
    void set_speed(double speed);

    bool is_playing() const { return playing; }
    // True while the bar is too narrow for one row: the playback buttons then sit on
    // a row of their own above the speed selector, "Split" and the time.
    bool two_rows() const { return two_rows_; }

    // As narrow as the two-row arrangement allows.
    QSize minimumSizeHint() const override;

    // The colour the play and pause icons are drawn in: the play button's text colour.
    QString play_icon_colour() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void play_pause();
    void prev_keyframe();
    void next_keyframe();
    void mark_in();
    void mark_out();
    void frame_back();
    void frame_forward();
    void speed_changed(double factor);
    void add_segment();

private:
    void build_ui();
    // Puts the controls into one row or two; see two_rows().
    void arrange(bool two_rows);
    // The narrowest width each arrangement needs, margins included.
    int one_row_width() const;
    int two_row_width() const;
    void show_play_icon();

    QPushButton* play_btn = nullptr;
    QPushButton* prev_frame_btn = nullptr;
    QPushButton* next_frame_btn = nullptr;
    QPushButton* prev_key_btn = nullptr;
    QPushButton* next_key_btn = nullptr;
    QPushButton* mark_in_btn = nullptr;
    QPushButton* mark_out_btn = nullptr;
    QPushButton* split_btn = nullptr;
    QLabel* time_label = nullptr;
    QLabel* speed_label = nullptr;
    QFrame* speed_segment = nullptr;
    QFrame* divider = nullptr;
    QBoxLayout* row = nullptr; // the bar's own layout
    bool two_rows_ = false;
    // Keyed by int(speed * 1000): 250, 500, 1000, 2000.
    QHash<int, QPushButton*> speed_buttons;
    bool playing = false;
};

} // namespace vesk::editor
