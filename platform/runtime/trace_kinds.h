// Every kind of line the automation trace has, as the constant the code emits it with and what a
// line of that kind means. The README's trace table lists the same kinds (a test holds them
// together); a new kind is one constant here with its meaning, one entry in `all`, and one row there.
//
//   platform::trace::emit(platform::trace::kind::openUrl, url);
#pragma once

#include <array>
#include <string_view>

namespace platform::trace {

namespace kind {
inline constexpr std::string_view scene = "scene";                      // a scene became active
inline constexpr std::string_view text = "text";                        // a text element's text changed
inline constexpr std::string_view show = "show";                        // an object became active
inline constexpr std::string_view hide = "hide";                        // an object became inactive
inline constexpr std::string_view pref = "pref";                        // a preference was written
inline constexpr std::string_view openUrl = "open-url";                 // a URL was handed to the system
inline constexpr std::string_view orientation = "orientation";          // the screen orientation was set
inline constexpr std::string_view share = "share";                      // a file went to the share sheet
inline constexpr std::string_view vibrate = "vibrate";                  // the device was asked to vibrate
inline constexpr std::string_view torch = "torch";                      // the torch was switched
inline constexpr std::string_view location = "location";                // the location service started, stopped or changed status
inline constexpr std::string_view arCamera = "ar-camera";               // the AR camera opened, paused, resumed or closed
inline constexpr std::string_view camera = "camera";                    // a device camera source opened: its name, size and frame rate
inline constexpr std::string_view focus = "focus";                      // the AR camera was asked for a focus mode
inline constexpr std::string_view recognition = "recognition";          // cloud recognition was switched on or off
inline constexpr std::string_view searchResult = "search-result";       // the cloud search recognised a target
inline constexpr std::string_view tracking = "tracking";                // a tracked target came into or left the view
inline constexpr std::string_view recoQuery = "reco-query";             // a camera frame went to the recognition service
inline constexpr std::string_view recoResult = "reco-result";           // the recognition service named a target
inline constexpr std::string_view recoNone = "reco-none";               // the recognition service named nothing
inline constexpr std::string_view recoError = "reco-error";             // a recognition query failed
inline constexpr std::string_view http = "http";                        // a request was sent
inline constexpr std::string_view httpDone = "http-done";               // a request finished
inline constexpr std::string_view screenshot = "screenshot";            // a screenshot was written
inline constexpr std::string_view trigger = "trigger";                  // a gesture set an animation trigger on content
inline constexpr std::string_view fullscreenVideo = "fullscreen-video";  // the full-screen player opened or closed
inline constexpr std::string_view spawn = "spawn";                      // a content object was created and placed
inline constexpr std::string_view destroy = "destroy";                  // a content object was removed
inline constexpr std::string_view mute = "mute";                        // an audio source was muted or unmuted
inline constexpr std::string_view log = "log";                          // a log line
inline constexpr std::string_view quit = "quit";                        // the app quit
}  // namespace kind

// Every kind above, in the README's order.
inline constexpr std::array all = {
    kind::scene, kind::text, kind::show, kind::hide, kind::pref, kind::openUrl, kind::orientation,
    kind::share, kind::vibrate, kind::torch, kind::location, kind::arCamera, kind::camera, kind::focus,
    kind::recognition, kind::searchResult, kind::tracking, kind::recoQuery, kind::recoResult,
    kind::recoNone, kind::recoError, kind::http, kind::httpDone,
    kind::screenshot, kind::trigger, kind::fullscreenVideo, kind::spawn, kind::destroy, kind::mute, kind::log,
    kind::quit,
};

}  // namespace platform::trace
