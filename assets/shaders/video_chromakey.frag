#version 330 core
// Colour key (green screen): a pixel turns transparent by how close its chroma is to the key's.
// Chroma is the (Cb, Cr) pair of BT.601, so brightness changes across the backdrop (folds,
// uneven light) do not matter. Distances are scaled by 4 so that the key reaches opaque colours
// at about 1: the default _thresh 0.8 and _slope 0.2 make pixels within chroma distance 0.2 of
// the key fully transparent and those beyond 0.25 fully solid, with a soft edge between.
//! queue transparent
//! blend alpha
//! color _Color 1 1 1 1
//! color _keyingColor 0 1 0 1
//! texture _MainTex black
//! float _thresh 0.8
//! float _slope 0.2
uniform sampler2D _MainTex;
uniform sampler2D _MainTex_U;
uniform sampler2D _MainTex_V;
uniform sampler2D _MainTex_A;
uniform float _MainTex_Planes;
uniform mat4 _MainTex_YUV;
uniform vec4 _Color;
uniform vec4 _keyingColor;
uniform float _thresh;
uniform float _slope;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

// The video picture: an RGBA texture, or the decoder's own planes (luma, two chroma planes and
// perhaps alpha) turned into RGB here, so the processor never converts them.
vec4 picture(vec2 uv) {
  if (_MainTex_Planes < 2.5) return texture(_MainTex, uv);
  vec4 yuv = vec4(texture(_MainTex, uv).r, texture(_MainTex_U, uv).r, texture(_MainTex_V, uv).r, 1.0);
  vec3 rgb = clamp((_MainTex_YUV * yuv).rgb, 0.0, 1.0);
  return vec4(rgb, _MainTex_Planes > 3.5 ? texture(_MainTex_A, uv).r : 1.0);
}

vec2 chroma(vec3 rgb) {
  float cb = -0.168736 * rgb.r - 0.331264 * rgb.g + 0.5 * rgb.b;
  float cr = 0.5 * rgb.r - 0.418688 * rgb.g - 0.081312 * rgb.b;
  return vec2(cb, cr);
}

void main() {
  vec4 c = picture(v_uv);
  float distanceToKey = 4.0 * distance(chroma(c.rgb), chroma(_keyingColor.rgb));
  // A zero slope is a hard edge; smoothstep needs its edges apart.
  float alpha = smoothstep(_thresh, _thresh + max(_slope, 1e-4), distanceToKey);
  vec4 tinted = c * _Color * v_color;
  fragColor = vec4(tinted.rgb, tinted.a * alpha);
}
