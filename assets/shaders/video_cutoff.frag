#version 330 core
// A video with an alpha channel: pixels whose alpha is below _Cutoff are dropped, the rest are
// solid, so it draws with the opaque objects and needs no sorting.
//! queue alphatest
//! color _Color 1 1 1 1
//! texture _MainTex black
//! float _Cutoff 0.5
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform float _Cutoff;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 c = texture(_MainTex, v_uv) * _Color * v_color;
  if (c.a < _Cutoff) discard;
  fragColor = vec4(c.rgb, 1.0);
}
