import { useCallback, useEffect, useRef, useState } from "react";

import { errorText } from "@/lib/desktop";

import { getStockStatistics } from "./api/statistics";
import {
  beijingToday,
  type FilterKey,
  freshFilters,
  readDocument,
  REFRESH_INTERVAL_MS,
  type StatsDocument,
  type StatsFilters,
  withFilter,
} from "./stats-logic";

/**
 * The dialog's own state, made afresh on every mount: filters, the last
 * document, loading and error. Only the newest request may change it;
 * superseded answers and answers after unmounting are dropped.
 */
export function useStatistics(now: () => Date = () => new Date()) {
  const [today] = useState(() => beijingToday(now()));
  const [filters, setFilters] = useState<StatsFilters>(() => freshFilters(today));
  const [doc, setDoc] = useState<StatsDocument | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [counter, setCounter] = useState(0);
  const current = useRef(0);

  useEffect(() => {
    const request = ++current.current;
    setLoading(true);
    setError("");
    getStockStatistics({ ...filters }).then(
      (answer) => {
        if (request !== current.current) return;
        setDoc(readDocument(answer));
        setLoading(false);
      },
      (failure: unknown) => {
        if (request !== current.current) return;
        setDoc(null);
        setError(errorText(failure));
        setLoading(false);
      },
    );
  }, [filters, counter]);

  // Closing drops every answer still on its way.
  useEffect(
    () => () => {
      current.current += 1;
    },
    [],
  );

  const refresh = useCallback(() => setCounter((n) => n + 1), []);

  useEffect(() => {
    const timer = window.setInterval(refresh, REFRESH_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);

  const setFilter = useCallback((key: FilterKey, value: string) => setFilters((f) => withFilter(f, key, value)), []);

  return { today, filters, doc, loading, error, refresh, setFilter };
}
