// The native views every views bundle mounts, by tag, name and props, as JavaScript text: `at`
// and `views`. A bundle that includes it defines `on(name)` (an event handler) and `FILE` first.
#pragma once

namespace velto_tests {

// Each entry of `views` is a [tag, name, props] triple. A bundle passes the tag to
// UIManager.createView and setChildren, and its event lines start with that tag, such as '10
// onContextMenu'. The text calls `on` and `FILE` when it is evaluated, so it must be concatenated
// after their definitions. Frames are in points from `at`. The e2e test's clicks are traced from
// them: tag 10 spans 20 to 120, so (70, 70) is its centre, and tag 11's centre is (190, 70). Its
// outside press at (600, 400) falls below every view, since the lowest view ends at 340.
inline constexpr const char* kNativeViewsList = R"JS(
const at = (left, top, width, height) => ({ left, top, width, height });
const views = [
  [10, 'VeltoContextMenuArea', { style: at(20, 20, 100, 100), middleClicks: true, captureDescendants: true,
                                  onContextMenu: on('onContextMenu'), onMiddleClick: on('onMiddleClick') }],
  [11, 'VeltoFileDrag', { style: at(140, 20, 100, 100), path: FILE, onMiddleClick: on('onMiddleClick') }],
  [12, 'VeltoFileDrop', { style: at(260, 20, 100, 100), accepts: 'links', enabled: true,
                          onDropUpdate: on('onDropUpdate') }],
  [13, 'VeltoMagnifyArea', { style: at(380, 20, 100, 100), enabled: true, onMagnify: on('onMagnify') }],
  [14, 'VeltoOutsidePressArea', { style: at(500, 20, 100, 100), onOutsidePress: on('onOutsidePress') }],
  [15, 'VeltoWheelArea', { style: at(620, 20, 100, 100), onStep: on('onStep') }],
  [16, 'VeltoWindowProfile', { style: at(740, 20, 1, 1), profile: '', neighbours: [], selection: 'start',
                               switchId: 1, onSwapped: on('onSwapped') }],
  [20, 'VeltoActivitySpinner', { style: at(20, 140, 40, 40) }],
  [21, 'VeltoBreathe', { style: at(80, 140, 40, 40), running: true, cycleMs: 2000, opacityRange: [0.4, 1],
                         scaleRange: [0.9, 1.1] }],
  [22, 'VeltoFadeLabel', { style: at(140, 140, 120, 24), text: 'A label too long to fit its view', fontSize: 15,
                           weight: 'semibold', fontFamily: 'DejaVu Sans', color: '#202040', fadeWidth: 30,
                           strikethrough: false }],
  [23, 'VeltoEdgeFadeMask', { style: at(280, 140, 100, 40), fadeWidth: 40, floor: 0.3, onset: 20 }],
  [24, 'VeltoSymbol', { style: at(400, 140, 24, 24), name: 'folder', size: 16, weight: 'medium',
                        color: '#3050ff', centresInk: true }],
  [25, 'VeltoFolderIcon', { style: at(440, 140, 80, 80), open: true, stroke: '#443aff', face: '#f4f3ff',
                            insideTop: '#bfbcff', insideBottom: '#8781ff' }],
  [26, 'VeltoSurface', { style: at(540, 140, 120, 60), fill: '#ffffff', fillColors: ['#ff8040', '#4080ff'],
                         fillStops: [0, 1], fade: [1, 1, 0.2], fadeStops: [0, 0.6, 1], cornerRadius: 12,
                         borderColor: '#000000', borderWidth: 2, borderColors: ['#ffffff', '#202020'],
                         surfaceShadowColor: '#000000', surfaceShadowOpacity: 0.4, surfaceShadowRadius: 6,
                         surfaceShadowOffset: [0, 3] }],
  [27, 'VeltoGlassEffect', { style: at(680, 140, 80, 40), cornerRadius: 12, tint: '#ffffff40', glassStyle: 'clear',
                             dark: true }],
  [28, 'VeltoGlassGroup', { style: at(780, 140, 100, 60), strength: 0.5 }],
  [29, 'VeltoPopoverBubble', { style: at(20, 240, 200, 100), material: 'menu', dark: false, cornerRadius: 10,
                               arrowEdge: 'top', arrowX: 100, arrowWidth: 20, arrowHeight: 9, tint: '#ffffff20',
                               edgeColor: '#00000030', edgeWidth: 1, bubbleShadowOpacity: 0.3,
                               bubbleShadowRadius: 8, bubbleShadowOffsetY: 2, glass: true }],
  [30, 'VeltoVisualEffect', { style: at(240, 240, 100, 60), material: 'sidebar', blendingMode: 'behindWindow',
                              cornerRadius: 8 }],
];
)JS";

}  // namespace velto_tests
