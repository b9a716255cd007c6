// What arrives in a page, counted by the page itself rather than read from the studio's own
// telemetry: messages received on its WebSockets, the round trip of each binary message sent to
// the message that answers it on the same socket, and generated pictures drawn (a decoded
// picture, an ImageBitmap, the first time it is drawn on a canvas). The expression installs the
// counters as `window.benchArrivals`; run it before the page opens its sockets.
//   arrivalCounter({ from, to })   also points sockets whose address starts with `from` at `to`
export function arrivalCounter({ from = null, to = null } = {}) {
  return `(() => {
  const arrivals = (window.benchArrivals = { answers: 0, binaryAnswers: 0, pictures: 0, roundTrips: [] });
  const Native = window.WebSocket;
  const from = ${JSON.stringify(from)}, to = ${JSON.stringify(to)};
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      const address = String(url);
      super(from && address.startsWith(from) ? to + address.slice(from.length) : address, protocols);
      this.benchSent = [];
      this.addEventListener('message', (event) => {
        arrivals.answers++;
        if (typeof event.data !== 'string') arrivals.binaryAnswers++;
        // As the picture protocols measured here define it, any message answers the oldest
        // binary one sent.
        const sent = this.benchSent.shift();
        if (sent !== undefined) arrivals.roundTrips.push(performance.now() - sent);
      });
    }
    send(data) {
      if (typeof data !== 'string') this.benchSent.push(performance.now());
      return super.send(data);
    }
  };
  const drawn = new WeakSet();
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    if (source instanceof ImageBitmap && !drawn.has(source)) {
      drawn.add(source);
      arrivals.pictures++;
    }
    return draw.call(this, source, ...rest);
  };
})()`;
}
