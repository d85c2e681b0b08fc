/* The page engine's named C functions. Each takes the engine profile's folder, the JSON text of
   its arguments (or none), a reply callback and a context handed back to that callback; the
   engine calls the reply exactly once, on the main thread, with the JSON text of an object that
   holds "error" on failure: on a later turn of the main queue, except for the functions that
   answer before they return (vc_tab_history_generation). Callers find the functions by name at run time (dlsym with
   RTLD_DEFAULT); a name missing from the list below is not exported. */
#ifndef VELTO_PLATFORM_ENGINE_VC_FUNCTIONS_H
#define VELTO_PLATFORM_ENGINE_VC_FUNCTIONS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vc_reply_fn)(void* context, const char* replyJSON);
typedef void (*vc_function)(const char* profilePath, const char* argsJSON, vc_reply_fn reply, void* context);

/* Events: name, then the JSON object text of the data (its "profile" is the profile's folder). */
typedef void (*vc_event_sink_fn)(void* context, const char* name, const char* dataJSON);
void vc_engine_set_event_sink(vc_event_sink_fn sink, void* context);

/* Every engine function with the common signature, one X(name) per function. */
#define VC_ENGINE_FUNCTIONS(X) \
  X(vc_memory_trim)            \
  X(vc_zoom_list)              \
  X(vc_zoom_set)               \
  X(vc_site_settings_get)      \
  X(vc_site_settings_set)      \
  X(vc_site_settings_origins)  \
  X(vc_site_settings_reset)   \
  X(vc_site_data_clear)        \
  X(vc_passwords_list)         \
  X(vc_passwords_unlock)       \
  X(vc_passwords_reveal)       \
  X(vc_passwords_add)          \
  X(vc_passwords_update)       \
  X(vc_passwords_remove)       \
  X(vc_passwords_exceptions)   \
  X(vc_passwords_allow)        \
  X(vc_passwords_export)       \
  X(vc_passwords_logins)       \
  X(vc_autofill_addresses)     \
  X(vc_autofill_save_address)  \
  X(vc_autofill_cards)         \
  X(vc_autofill_save_card)     \
  X(vc_autofill_remove)        \
  X(vc_autofill_card_number)   \
  X(vc_autofill_import)        \
  X(vc_cookies_import)         \
  X(vc_extensions_list)        \
  X(vc_extensions_install)     \
  X(vc_extensions_install_crx) \
  X(vc_extensions_set_enabled) \
  X(vc_extensions_uninstall)   \
  X(vc_extensions_reload)      \
  X(vc_extensions_configure)   \
  X(vc_search_engines_list)    \
  X(vc_downloads_list)         \
  X(vc_downloads_command)      \
  X(vc_external_apps_allowances) \
  X(vc_external_apps_remove)   \
  X(vc_tasks_list)             \
  X(vc_components_list)        \
  X(vc_browsing_data_clear)    \
  X(vc_tab_restore_tag)        \
  X(vc_tab_restore_take)       \
  X(vc_tab_history_generation) \
  X(vc_tabs_watch)             \
  X(vc_tabs_group)

/* The functions the page engine modules forward to: history, bookmarks, local storage,
   registrable domains, extension actions and sync, the savers, the automation channel, tab diagnostics, download settings, search suggestions and favicons. */
#define VC_PAGE_MODULE_FUNCTIONS(X) \
  X(vc_history_query)              \
  X(vc_history_add)                \
  X(vc_history_import)             \
  X(vc_history_delete_urls)        \
  X(vc_history_watch)              \
  X(vc_bookmarks_tree)             \
  X(vc_bookmarks_apply)            \
  X(vc_bookmarks_watch)            \
  X(vc_bookmarks_export_html)      \
  X(vc_local_storage_read)         \
  X(vc_local_storage_write)        \
  X(vc_registrable_domains)        \
  X(vc_extensions_watch_actions)   \
  X(vc_extensions_sync_state)      \
  X(vc_extensions_sync_apply)      \
  X(vc_extensions_load_health)     \
  X(vc_battery_saver)              \
  X(vc_memory_saver)               \
  X(vc_task_manager_open)          \
  X(vc_cli_control)                \
  X(vc_cli_owns_tab)               \
  X(vc_cli_console_delta)          \
  X(vc_cli_devtools_open)          \
  X(vc_cli_devtools_send)          \
  X(vc_cli_devtools_close)         \
  X(vc_cli_cancel)                 \
  X(vc_cli_snapshot)               \
  X(vc_cli_wait_settled)           \
  X(vc_cli_hit_test)               \
  X(vc_cli_click)                  \
  X(vc_cli_screenshot)             \
  X(vc_tabs_last_tab_policy)       \
  X(vc_tab_diagnostics)            \
  X(vc_tab_input)                  \
  X(vc_downloads_settings)         \
  X(vc_downloads_set_settings)     \
  X(vc_search_suggest)             \
  X(vc_search_suggest_stop)        \
  X(vc_favicons_get)               \
  X(vc_favicons_peek)              \
  X(vc_favicons_set)

#define VC_DECLARE_ENGINE_FUNCTION(name) \
  void name(const char* profilePath, const char* argsJSON, vc_reply_fn reply, void* context);
VC_ENGINE_FUNCTIONS(VC_DECLARE_ENGINE_FUNCTION)
VC_PAGE_MODULE_FUNCTIONS(VC_DECLARE_ENGINE_FUNCTION)
#undef VC_DECLARE_ENGINE_FUNCTION

/* Between the exported functions and the engine that answers them (not for callers). */
typedef void (*vc_dispatcher_fn)(const char* name, const char* profilePath, const char* argsJSON,
                                 vc_reply_fn reply, void* context);
void velto_engine_set_dispatcher(vc_dispatcher_fn dispatcher);
void velto_engine_event_sink(vc_event_sink_fn* sink, void** context);

#ifdef __cplusplus
}
#endif

#endif
