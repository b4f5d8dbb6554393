#version 330 core
// A video with an alpha channel: pixels whose alpha is below _Cutoff are dropped, the rest are
// solid, so it draws with the opaque objects and needs no sorting.
//! queue alphatest
//! color _Color 1 1 1 1
//! texture _MainTex black
//! float _Cutoff 0.5
uniform sampler2D _MainTex;
uniform sampler2D _MainTex_U;
uniform sampler2D _MainTex_V;
uniform sampler2D _MainTex_A;
uniform float _MainTex_Planes;
uniform mat4 _MainTex_YUV;
uniform vec4 _Color;
uniform float _Cutoff;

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

void main() {
  vec4 c = picture(v_uv) * _Color * v_color;
  if (c.a < _Cutoff) discard;
  fragColor = vec4(c.rgb, 1.0);
}
