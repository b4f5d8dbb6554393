#version 330 core
// A video frame shown solid, whatever alpha the decoder delivers.
//! queue geometry
//! color _Color 1 1 1 1
//! texture _MainTex black
uniform sampler2D _MainTex;
uniform vec4 _Color;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 c = texture(_MainTex, v_uv) * _Color * v_color;
  fragColor = vec4(c.rgb, 1.0);
}
