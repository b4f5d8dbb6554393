#version 330 core
//! queue geometry
//! color _Color 1 1 1 1
//! texture _MainTex white
uniform sampler2D _MainTex;
uniform vec4 _Color;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  fragColor = texture(_MainTex, v_uv) * _Color * v_color;
}
