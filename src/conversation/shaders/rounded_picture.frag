#version 440
// A picture with rounded corners: the texture, faded out over one pixel at
// the edge of a rounded rectangle as big as the item. The picture may sit in
// the scene graph's texture atlas: its place there is qt_SubRect_source.
// Only the part `crop` of the picture (fractions of its size) is shown.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 qt_SubRect_source;
    vec4 crop;
    vec2 boxSize;
    float radius;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    vec2 local = (qt_TexCoord0 - qt_SubRect_source.xy) / qt_SubRect_source.zw;
    vec2 centre = boxSize * 0.5;
    vec2 corner = abs(local * boxSize - centre) - (centre - vec2(radius));
    float outside = length(max(corner, 0.0)) + min(max(corner.x, corner.y), 0.0) - radius;
    float coverage = clamp(0.5 - outside, 0.0, 1.0);
    vec2 picture = crop.xy + local * crop.zw;
    fragColor = texture(source, qt_SubRect_source.xy + picture * qt_SubRect_source.zw) * (coverage * qt_Opacity);
}
