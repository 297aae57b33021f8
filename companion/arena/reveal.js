// The reveal video's server side: the scene manifest and the MP4.

/** Routes under /api/arena/<id>/ whose action starts with "reveal". */
export function createReveal(_ctx) {
  return {
    /** Answers the request and returns true, or returns false when the action is not one of its own. */
    route(_req, _res, _contestId, _action) {
      return false;
    },
  };
}
