#version 330 core
// Particles arrive as camera-facing squares already placed in world space.
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;

uniform mat4 u_viewProjection;
uniform vec4 _MainTex_ST;

out vec2 v_uv;
out vec2 v_corner;
out vec4 v_color;

void main() {
  v_uv = a_uv * _MainTex_ST.xy + _MainTex_ST.zw;
  v_corner = a_uv * 2.0 - 1.0;
  v_color = a_color;
  gl_Position = u_viewProjection * vec4(a_position, 1.0);
}
