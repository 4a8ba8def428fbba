# The sources of velorin2_core (core, service, capture, migration), relative to app/. Read by
# app/CMakeLists.txt and by the fuzz build, so a new source reaches both.
set(VELORIN2_CORE_SOURCES
  core/bounded_json.cpp core/bounded_json.h
  core/cache_path.cpp core/cache_path.h
  core/config_manager.cpp core/config_manager.h
  core/ini_reader.cpp core/ini_reader.h
  core/json_fields.cpp core/json_fields.h
  core/legacy_client_code.cpp core/legacy_client_code.h
  core/log.cpp core/log.h
  core/lottie_animation.cpp core/lottie_animation.h
  core/policy.cpp core/policy.h
  core/policy_monitor.cpp core/policy_monitor.h
  core/policy_sources.cpp core/policy_sources.h
  core/policy_table.cpp core/policy_table.h core/policy_table.inc
  core/qt_text.h core/records.cpp core/records.h core/result.h
  core/release_manifest.cpp core/release_manifest.h
  core/retry_after.cpp core/retry_after.h
  core/retry_schedule.cpp core/retry_schedule.h
  core/rotating_log_file.cpp core/rotating_log_file.h
  core/settings.cpp core/settings.h
  core/staged_rollout.cpp core/staged_rollout.h
  core/version.cpp core/version.h
  core/web_url.cpp core/web_url.h
  service/api_client.cpp service/api_client.h
  service/branding_cache.cpp service/branding_cache.h
  service/connectivity_probe.cpp service/connectivity_probe.h
  service/distributor_messages.cpp service/distributor_messages.h
  service/fallback_mailer.cpp service/fallback_mailer.h
  service/hotkey_listener.cpp service/hotkey_listener.h
  service/http.cpp service/http.h
  service/image_fetch.cpp service/image_fetch.h
  service/outbox.cpp service/outbox.h
  service/outbox_delivery.cpp service/outbox_delivery.h
  service/outbox_relocation.cpp service/outbox_relocation.h
  service/pending_bootstrap.cpp service/pending_bootstrap.h
  service/proxy_choice.cpp service/proxy_choice.h
  service/services.h
  service/sync_manager.cpp service/sync_manager.h
  service/ticket_result.cpp service/ticket_result.h
  service/ticket_submission.cpp service/ticket_submission.h
  service/update_check_outcome.h
  service/update_gate.cpp service/update_gate.h
  service/updater.cpp service/updater.h
  capture/lanczos.cpp capture/lanczos.h
  capture/pending_screenshot.cpp capture/pending_screenshot.h
  capture/png_encoder.cpp capture/png_encoder.h
  capture/screenshot_encoder.cpp capture/screenshot_encoder.h
  capture/screenshot_manager.cpp capture/screenshot_manager.h
  capture/grab_summary.cpp capture/grab_summary.h
  capture/screenshot_edit.cpp capture/screenshot_edit.h
  migration/legacy_detection.cpp migration/legacy_detection.h
  migration/legacy_location.cpp
  migration/legacy_removal.cpp migration/legacy_removal.h
  migration/migration_flows.cpp migration/migration_flows.h
  migration/migration_log.cpp migration/migration_log.h
  migration/server_share.cpp migration/server_share.h)
