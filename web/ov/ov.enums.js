// The codes that travel in the packets' byte fields, and the names the layouts use for them.
(function (OV) {
  'use strict';

  OV.Action = {
    Handshake: 0, Authenticate: 1, RemoteList: 2, Load: 3, Unload: 4, State: 5, Run: 7,
    Layout: 8, Sync: 9, Hash: 10, Capabilities: 11,
  };
  // Update pushes carry Action 5, client-side actions Action 7.
  OV.Push = { Update: 5, ClientAction: 7 };

  OV.Security = { Encrypted: 0, Open: 1, Failed: 2, PasswordRequired: 3, UserRequired: 4 };

  OV.Type = {
    button: 3, label: 4, list: 5, item: 6, slider: 7, action: 8, message: 9, dialog: 10, input: 11,
    orb: 12, image: 13, text: 14, toggle: 15, torb: 16, touch: 17, grid: 20, row: 21, tabs: 22,
    space: 23, area: 24, dpad: 25,
  };
  OV.TypeName = {};
  Object.keys(OV.Type).forEach(function (name) {
    if (!(OV.Type[name] in OV.TypeName)) OV.TypeName[OV.Type[name]] = name;
  });

  OV.Visibility = { visible: 0, invisible: 4, gone: 8 };
  OV.Align = { left: 3, center: 17, right: 5 };
  OV.Scroll = { none: 0, vertical: 1, horizontal: 2, both: 3, stretch: 4 };
  OV.Scale = { native: 0, fill: 1, fit: 2, icon: 3 };
  OV.Orientation = { landscape: 0, portrait: 1 };
  OV.Unknown = 129;

  // Icon codes in order: the code is the index.
  OV.IconNames = [
    'left', 'right', 'up', 'down', 'play', 'pause', 'stop', 'next', 'previous', 'ff', 'rwd', 'record',
    'vup', 'vdown', 'vmute', 'back', 'backspace', 'fullscreen', 'home', 'camera', 'list', 'select',
    'arrowup', 'more', 'refresh', 'noicon', 'file', 'folder', 'computer', 'favorite', 'playpause',
    'rotateleft', 'rotateright', 'zoomin', 'zoomout', 'folderopen', 'docclose', 'docleft', 'docright',
    'zoomnormal', 'window', 'docnew', 'docswitch', 'search', 'web', 'windows', 'thumbsup', 'thumbsdown',
    'power', 'on', 'off', 'mic', 'config', 'unlock', 'eject', 'lock', 'flash', 'sd', 'hd', 'arrowdown',
    'arrowleft', 'arrowright', 'repeat', 'shuffle',
  ];

  // The events a control can carry, by wire key.
  OV.Events = [
    'OnAction', 'OnChange', 'OnDone', 'OnUp', 'OnDown', 'OnTap', 'OnDoubleTap', 'OnHold', 'OnFlick',
    'OnTouchStart', 'OnTouchDelta', 'OnTouchAbs', 'OnTouchEnd', 'OnTouchSize', 'OnMultiTap', 'OnClick',
    'OnItem', 'OnLong', 'OnProgress', 'OnStart', 'OnStop', 'OnCancel',
  ];
})(window.OV = window.OV || {});
