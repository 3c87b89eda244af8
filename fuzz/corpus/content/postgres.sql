--
-- PostgreSQL database dump
--

\restrict ab12

CREATE TABLE public.t (id integer);
COPY public.t (id) FROM stdin;
1
2
3
\.

--
-- PostgreSQL database dump complete
--

\unrestrict ab12

