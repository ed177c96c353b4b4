// The entry points OBS calls. Everything else lives in the vesk_obs_plugin library.

#include "obs_plugin/app_sampler.h"
#include "obs_plugin/enqueue_clip.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/replay_pipeline.h"
#include "obs_plugin/save_hotkeys.h"
#include "obs_plugin/settings_dialog.h"
#include "obs_plugin/update_checker.h"
#include "sharing/auth_store.h"

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/text-lookup.h>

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

void replay_buffer_events(enum obs_frontend_event event, void* data)
{
    on_replay_buffer_event(static_cast<int>(event), data);
    // Open settings windows would keep OBS's exit waiting; they close unsaved.
    if (event == OBS_FRONTEND_EVENT_EXIT)
        close_settings_dialogs();
}

void open_settings_dialog(void*)
{
    auto* dialog = new SettingsDialog(nullptr);
    QObject::connect(dialog, &SettingsDialog::settingsChanged, [] { save_plugin_settings(); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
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
    load_plugin_settings();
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
    vesk::update::stop_update_checks();
    release_plugin_settings();
}
