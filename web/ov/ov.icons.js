// The icons a layout or an action names by code, drawn as small inline SVG (24 by 24, current text
// colour) so that nothing but this file is loaded for them.
(function (OV) {
  'use strict';

  var P = function (d) { return '<path d="' + d + '"/>'; };
  var F = function (d) { return '<path class="f" d="' + d + '"/>'; };
  var C = function (x, y, r) { return '<circle cx="' + x + '" cy="' + y + '" r="' + r + '"/>'; };
  var R = function (x, y, w, h, r) {
    return '<rect x="' + x + '" y="' + y + '" width="' + w + '" height="' + h + '" rx="' + (r || 0) + '"/>';
  };
  var speaker = F('M4 9h4l5-4v14l-5-4H4z');
  var doc = P('M6 3h8l4 4v14H6z') + P('M14 3v4h4');

  var shapes = {
    left: P('M15 5l-7 7 7 7'),
    right: P('M9 5l7 7-7 7'),
    up: P('M5 15l7-7 7 7'),
    down: P('M5 9l7 7 7-7'),
    play: F('M7 4l13 8-13 8z'),
    pause: F('M6 4h4v16H6zM14 4h4v16h-4z'),
    stop: F('M5 5h14v14H5z'),
    next: F('M5 4l10 8-10 8z') + F('M16 4h3v16h-3z'),
    previous: F('M19 4L9 12l10 8z') + F('M5 4h3v16H5z'),
    ff: F('M3 5l9 7-9 7zM12 5l9 7-9 7z'),
    rwd: F('M21 5l-9 7 9 7zM12 5l-9 7 9 7z'),
    record: '<circle class="f" cx="12" cy="12" r="7"/>',
    vup: speaker + P('M16 9a4 4 0 010 6M18.5 6.5a8 8 0 010 11'),
    vdown: speaker + P('M16 9a4 4 0 010 6'),
    vmute: speaker + P('M16 9l5 6M21 9l-5 6'),
    back: P('M10 5L4 11l6 6') + P('M4 11h10a6 6 0 010 12h-2'),
    backspace: P('M8 5h13v14H8l-6-7z') + P('M11 9l6 6M17 9l-6 6'),
    fullscreen: P('M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5'),
    home: P('M3 11l9-8 9 8') + P('M5 10v10h5v-6h4v6h5V10'),
    camera: P('M3 8h4l2-3h6l2 3h4v11H3z') + C(12, 13, 4),
    list: P('M8 6h13M8 12h13M8 18h13') + C(4, 6, 1) + C(4, 12, 1) + C(4, 18, 1),
    select: C(12, 12, 9) + P('M7.5 12.5l3 3 6-7'),
    arrowup: P('M12 20V4M5 11l7-7 7 7'),
    more: C(5, 12, 1.5) + C(12, 12, 1.5) + C(19, 12, 1.5),
    refresh: P('M20 12a8 8 0 11-2.4-5.7') + P('M20 4v5h-5'),
    noicon: '',
    file: doc,
    folder: P('M3 6h6l2 2h10v11H3z'),
    computer: R(3, 4, 18, 12, 1) + P('M8 20h8M12 16v4'),
    favorite: P('M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z'),
    playpause: F('M3 5l8 7-8 7z') + F('M14 5h3v14h-3zM19 5h3v14h-3z'),
    rotateleft: P('M4 12a8 8 0 108-8H7') + P('M10 1L7 4l3 3'),
    rotateright: P('M20 12a8 8 0 11-8-8h5') + P('M14 1l3 3-3 3'),
    zoomin: C(10, 10, 6.5) + P('M15 15l6 6M7 10h6M10 7v6'),
    zoomout: C(10, 10, 6.5) + P('M15 15l6 6M7 10h6'),
    folderopen: P('M3 19V6h6l2 2h8v3') + P('M3 19l3-8h16l-3 8z'),
    docclose: doc + P('M9.5 11.5l5 5M14.5 11.5l-5 5'),
    docleft: doc + P('M15 14H9M11.5 11.5L9 14l2.5 2.5'),
    docright: doc + P('M9 14h6M12.5 11.5L15 14l-2.5 2.5'),
    zoomnormal: C(10, 10, 6.5) + P('M15 15l6 6') + '<text x="10" y="12.5" font-size="7" text-anchor="middle" class="t">1:1</text>',
    window: R(3, 4, 18, 16, 1) + P('M3 8h18'),
    docnew: doc + P('M12 11v6M9 14h6'),
    docswitch: R(3, 7, 12, 14, 1) + P('M8 7V3h13v13h-6'),
    search: C(10, 10, 6.5) + P('M15 15l6 6'),
    web: C(12, 12, 9) + P('M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18'),
    windows: F('M3 5l8-1v7.5H3zM12.5 3.8L21 3v8.5h-8.5zM3 12.5h8V20l-8-1zM12.5 12.5H21V21l-8.5-1.2z'),
    thumbsup: P('M7 10v10H3V10zM7 10l4-7c2 0 3 1 2.5 3L13 9h6a2 2 0 012 2.3l-1.3 7A2 2 0 0117.7 20H7'),
    thumbsdown: P('M7 14V4H3v10zM7 14l4 7c2 0 3-1 2.5-3L13 15h6a2 2 0 002-2.3l-1.3-7A2 2 0 0017.7 4H7'),
    power: P('M12 3v9') + P('M6.3 6.3a8 8 0 1011.4 0'),
    on: R(2, 7, 20, 10, 5) + '<circle class="f" cx="17" cy="12" r="3"/>',
    off: R(2, 7, 20, 10, 5) + C(7, 12, 3),
    mic: R(9, 3, 6, 11, 3) + P('M5 11a7 7 0 0014 0M12 18v3M8 21h8'),
    config: C(12, 12, 3) + P('M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1'),
    unlock: R(5, 11, 14, 10, 2) + P('M8 11V7a4 4 0 017.7-1.5'),
    eject: F('M12 4l8 9H4z') + F('M4 16h16v3H4z'),
    lock: R(5, 11, 14, 10, 2) + P('M8 11V7a4 4 0 018 0v4'),
    flash: F('M13 2L4 14h7l-1 8 9-12h-7z'),
    sd: P('M6 3h9l4 4v14H6z') + P('M9 6v3M12 6v3M15 7v2'),
    hd: R(3, 6, 18, 12, 2) + '<text x="12" y="15" font-size="7" text-anchor="middle" class="t">HD</text>',
    arrowdown: P('M12 4v16M5 13l7 7 7-7'),
    arrowleft: P('M20 12H4M11 5l-7 7 7 7'),
    arrowright: P('M4 12h16M13 5l7 7-7 7'),
    repeat: P('M4 11V9a3 3 0 013-3h13M17 3l3 3-3 3') + P('M20 13v2a3 3 0 01-3 3H4M7 21l-3-3 3-3'),
    shuffle: P('M3 6h4l10 12h4M3 18h4l3-3.6M14 9.6L17 6h4M18 3l3 3-3 3M18 15l3 3-3 3'),
  };

  OV.icons = {
    // An SVG element for an icon code, or null for no icon (noicon, unknown codes).
    svg: function (code) {
      var name = OV.IconNames[OV.util.byte(code)];
      var inner = name && shapes[name];
      if (!inner) return null;
      var holder = document.createElement('span');
      holder.className = 'ov-icon';
      holder.setAttribute('aria-hidden', 'true');
      holder.innerHTML = '<svg viewBox="0 0 24 24" width="24" height="24">' + inner + '</svg>';
      return holder;
    },
    name: function (code) {
      return OV.IconNames[OV.util.byte(code)];
    },
  };
})(window.OV = window.OV || {});
