// Reads layout data (scenes/*.json, scenes/templates/*.json) into scene objects.
//
// A scene file:  {"objects": [OBJECT, ...]}      a template file: OBJECT
// OBJECT:        {"name": "Panel", "active": true,
//                 "transform": {"position": [x,y,z], "rotation": [ex,ey,ez] (degrees) or
//                               {"quaternion": [x,y,z,w]}, "scale": [x,y,z]},
//                 "rect": {"anchorMin": [x,y], "anchorMax": [x,y], "pivot": [x,y],
//                          "anchoredPosition": [x,y], "sizeDelta": [w,h]},
//                 "components": [{"type": "Text", "text": "Hello", ...}, ...],
//                 "children": [OBJECT, ...]}
// References name objects by path: in a scene file from the roots ("Canvas/RetryPanel"), in a
// template file from the template root ("." is the root itself). Errors throw LayoutError naming
// the file and the JSON path of the offending value.
#pragma once

#include "platform/json/json.h"
#include "platform/runtime/scene_manager.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class Scene;
class GameObject;

class LayoutError : public std::runtime_error {
 public:
  explicit LayoutError(const std::string& what) : std::runtime_error(what) {}
};

struct LayoutOptions {
  std::string fileName;  // for messages
  const std::vector<FieldOverride>* overrides = nullptr;
  SceneManager* templates = nullptr;  // resolves {"template": NAME}
};

// Builds the objects of a scene file into `scene` (which should be empty).
void loadSceneLayout(const Json& doc, Scene& scene, const LayoutOptions& options);
// Builds one template object as a root of `scene`; returns it.
GameObject& loadTemplateLayout(const Json& doc, Scene& scene, const LayoutOptions& options);
// Reads and parses a file; throws LayoutError when it cannot.
Json readLayoutFile(const std::string& path);

}  // namespace platform
