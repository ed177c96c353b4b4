// The entry points OBS calls. Everything else lives in the vesk_obs_plugin library.

#include "obs_plugin/app_sampler.h"
#include "obs_plugin/deferred_sigint.h"
#include "obs_plugin/enqueue_clip.h"
#include "obs_plugin/first_showing.h"
#include "obs_plugin/focus_watch.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/replay_pipeline.h"
#include "obs_plugin/save_hotkeys.h"
#include "obs_plugin/settings_dialog.h"
#include "obs_plugin/update_checker.h"
#include "obs_plugin/vesk_dock.h"
#include "platform/state_files.h"
#include "sharing/auth_store.h"
#include "sharing/clips_uploader.h"
#include "window/leftovers.h"

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/text-lookup.h>

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUrl>

using namespace vesk::obs_bridge;

namespace {

constexpr const char* kPluginVersion = "1.0.0";
constexpr int kUpdateCheckDelayMs = 3000;

obs_module_t* g_module = nullptr;
lookup_t* g_lookup = nullptr;
QPointer<QTimer> g_update_timer;
QPointer<FocusWatch> g_focus_watch;
// OBS owns the dock once it is added; it may destroy it before the module unloads.
QPointer<vesk::dock::VeskDock> g_dock;

void replay_buffer_events(enum obs_frontend_event event, void* data)
{
    on_replay_buffer_event(static_cast<int>(event), data);
    if (event == OBS_FRONTEND_EVENT_EXIT) {
        // Open settings windows would keep OBS's exit waiting; they close unsaved. The
        // editor closes as its close button would, keeping its layout and autosave.
        // Both happen on the next turn of the event loop, outside OBS's own close
        // sequence and before the quit it queues after this event. That sequence is not
        // always a safe place to delete windows: without our SIGINT deferral, OBS 29 runs
        // it inside the signal handler, perhaps in the middle of a paint of one of them.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                close_settings_dialogs();
                if (g_dock)
                    g_dock->close_editor_for_exit();
            },
            Qt::QueuedConnection);
    }
}

void add_dock()
{
    auto* dock = new vesk::dock::VeskDock();
    g_dock = dock;
#if LIBOBS_API_VER >= MAKE_SEMANTIC_VERSION(30, 0, 0)
    obs_frontend_add_dock_by_id("vesk.trimmer", "Vesk Trimmer", dock);
#else
    // Before OBS 30 a plug-in hands over a dock widget of its own. As a child of the
    // main window it is kept in OBS's saved dock layout and destroyed with the window.
    auto* main = static_cast<QMainWindow*>(obs_frontend_get_main_window());
    auto* frame = new QDockWidget(main);
    frame->setObjectName(QStringLiteral("vesk.trimmer"));
    frame->setWindowTitle(QStringLiteral("Vesk Trimmer"));
    frame->setWidget(dock);
    if (main)
        main->addDockWidget(Qt::RightDockWidgetArea, frame);
    frame->setFloating(true);
    frame->hide();
    obs_frontend_add_dock(frame);
#endif
}

void open_settings_dialog(void*)
{
    auto* dialog = new SettingsDialog(nullptr);
    QObject::connect(dialog, &SettingsDialog::settingsChanged, [] { save_plugin_settings(); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    watch_first_showing(dialog);
}

void schedule_update_check()
{
    g_update_timer = new QTimer();
    g_update_timer->setSingleShot(true);
    QObject::connect(g_update_timer.data(), &QTimer::timeout, [] {
        g_update_timer->deleteLater();
        // The clips host serves the update manifest and the install page.
        vesk::update::start_update_check(QUrl(vesk::upload::default_base_url()));
    });
    g_update_timer->start(kUpdateCheckDelayMs);
}

} // namespace

MODULE_EXPORT void obs_module_set_pointer(obs_module_t* module)
{
    g_module = module;
    set_plugin_module(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
    return LIBOBS_API_VER;
}

MODULE_EXPORT const char* obs_module_name(void)
{
    return "Vesk Clips";
}

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Replay-buffer trimmer with brand UI";
}

MODULE_EXPORT void obs_module_set_locale(const char* locale)
{
    if (g_lookup)
        text_lookup_destroy(g_lookup);
    g_lookup = obs_module_load_locale(g_module, "en-US", locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
    text_lookup_destroy(g_lookup);
    g_lookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char* key, const char** out)
{
    return text_lookup_getstr(g_lookup, key, out);
}

MODULE_EXPORT const char* obs_module_text(const char* key)
{
    const char* out = key;
    text_lookup_getstr(g_lookup, key, &out);
    return out;
}

MODULE_EXPORT bool obs_module_load(void)
{
    blog(LOG_INFO, "[vesk-clips-plugin] loading v%s", kPluginVersion);
    // OBS 29 would close its windows, ours among them, from inside the signal.
    if (install_deferred_sigint())
        blog(LOG_INFO, "[vesk-clips-plugin] SIGINT handled on the UI thread");
    // Exports, renders and state files a killed OBS (or editor) left half-written.
    vesk::editor::remove_leftovers();
    vesk::platform::remove_abandoned_state_temporaries(plugin_settings_path().parent_path());
    load_plugin_settings();
    g_focus_watch = new FocusWatch();
    add_dock();
    install_replay_pipeline(enqueue_saved_clip);
    obs_frontend_add_event_callback(replay_buffer_events, nullptr);
    if (obs_frontend_replay_buffer_active())
        on_replay_buffer_event(OBS_FRONTEND_EVENT_REPLAY_BUFFER_STARTED, nullptr);
    register_save_hotkeys();
    obs_frontend_add_tools_menu_item("Vesk Clips Settings\u2026", open_settings_dialog, nullptr);
    if (plugin_settings().auto_update())
        schedule_update_check();
    return true;
}

MODULE_EXPORT void obs_module_unload(void)
{
    blog(LOG_INFO, "[vesk-clips-plugin] unloading");
    // The replay buffer is not stopped here: OBS's exit event already did, and a stop
    // this late crashes OBS 29 at exit.
    save_plugin_settings();
    unregister_save_hotkeys();
    obs_frontend_remove_event_callback(replay_buffer_events, nullptr);
    destroy_sampling_timer();
    uninstall_replay_pipeline();
    // No window, timer or network reply of ours outlives the module.
    destroy_settings_dialogs();
    delete g_update_timer.data();
    delete g_focus_watch.data();
    vesk::update::stop_update_checks();
    vesk::upload::shutdown_uploads();
    release_plugin_settings();
    uninstall_deferred_sigint();
}
