#version 330 core
// Without a texture a particle is a soft round dot rather than a hard square.
//! queue transparent
//! blend alpha
//! cull off
//! color _Color 1 1 1 1
//! texture _MainTex white
//! float _Soft 1
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform float _Soft;  // 1: fade the square to a disc, 0: keep the texture's own shape

in vec2 v_uv;
in vec2 v_corner;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 c = texture(_MainTex, v_uv) * _Color * v_color;
  float disc = 1.0 - smoothstep(0.6, 1.0, length(v_corner));
  c.a *= mix(1.0, disc, _Soft);
  fragColor = c;
}
