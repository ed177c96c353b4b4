#pragma once
// Real keyboard, pointer and wheel input through the XTest extension, as a person gives
// it: X delivers it to whichever window has the focus or lies under the pointer.

#include <QPoint>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

namespace vesk::test {

struct RealInput
{
    Display* display = XOpenDisplay(nullptr);
    ~RealInput()
    {
        if (display)
            XCloseDisplay(display);
    }
    RealInput() = default;
    RealInput(const RealInput&) = delete;
    RealInput& operator=(const RealInput&) = delete;

    // One key pressed and released while `held` (modifier keys such as XK_Control_L)
    // are held down.
    void key(KeySym sym, std::initializer_list<KeySym> held = {})
    {
        for (KeySym h : held)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, h), True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        for (auto h = held.end(); h != held.begin();) {
            --h;
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, *h), False, CurrentTime);
        }
        XFlush(display);
        QTest::qWait(60);
    }
    // Each character of `text` (digits and lower-case letters) as a key press.
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            key(static_cast<KeySym>(*c));
    }
    void move(QPoint p)
    {
        XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
    void button(bool down, unsigned int which = 1)
    {
        XTestFakeButtonEvent(display, which, down ? True : False, CurrentTime);
        XFlush(display);
        QTest::qWait(30);
    }
    void click(QPoint p)
    {
        move(p);
        button(true);
        button(false);
    }
    // Wheel notches at the pointer: away from the user (up) when positive, with
    // `held` keys held down.
    void wheel(int notches, std::initializer_list<KeySym> held = {})
    {
        for (KeySym h : held)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, h), True, CurrentTime);
        const unsigned int which = notches > 0 ? 4 : 5;
        for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
            XTestFakeButtonEvent(display, which, True, CurrentTime);
            XTestFakeButtonEvent(display, which, False, CurrentTime);
            XFlush(display);
            QTest::qWait(60);
        }
        for (KeySym h : held)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, h), False, CurrentTime);
        XFlush(display);
        QTest::qWait(60);
    }
};

} // namespace vesk::test
