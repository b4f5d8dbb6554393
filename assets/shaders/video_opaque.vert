#version 330 core
// Video frames arrive as the main texture.
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;

uniform mat4 u_mvp;
uniform vec4 _MainTex_ST;

out vec2 v_uv;
out vec4 v_color;

void main() {
  v_uv = a_uv * _MainTex_ST.xy + _MainTex_ST.zw;
  v_color = a_color;
  gl_Position = u_mvp * vec4(a_position, 1.0);
}
