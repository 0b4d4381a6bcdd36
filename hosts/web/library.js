// library.js -- the page's side of the web host (web.cpp): its clock, its
// waits, its input and where the screen and standard output go. Each
// function hands over to the page's object (Module.page, set up by
// index.html), which owns the canvas, the timers and the event handlers.
mergeInto(LibraryManager.library, {
  // The one import that returns to the browser: the machine's stack is
  // unwound here and wound up again when the page calls wakeUp.
#if ASYNCIFY
  farewell_wait__deps: ['$Asyncify'],
  farewell_wait: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['page'].sleep(ms, wakeUp);
    });
  },
#else
  // Built without Asyncify (to measure what it costs): the page cannot
  // play, and the headless runs never wait.
  farewell_wait: function (ms) {
    return 0;
  },
#endif

  farewell_next_event: function (code, size) {
    var event = Module['page'].nextEvent();
    if (!event)
      return -1;
    stringToUTF8(event.code, code, size);
    return event.kind;
  },

  farewell_frame: function (virtualMs) {
    Module['page'].frame(virtualMs);
  },

  farewell_output: function (data, size, virtualMs) {
    Module['page'].output(HEAPU8.slice(data, data + size), virtualMs);
  },

  farewell_text: function (text, virtualMs) {
    Module['page'].text(UTF8ToString(text), virtualMs);
  },

  farewell_now_ms: function () {
    return performance.now();
  },
});
